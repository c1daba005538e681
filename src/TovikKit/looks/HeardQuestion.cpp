#include "TovikKit/looks/HeardQuestion.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <initializer_list>

#include "TovikKit/looks/Announcer.h"

namespace tovik::HeardQuestion {

namespace {

QPushButton* firstOf(QMessageBox& box, std::initializer_list<QMessageBox::ButtonRole> roles) {
  for (QAbstractButton* button : box.buttons()) {
    auto* push = qobject_cast<QPushButton*>(button);
    if (push && std::find(roles.begin(), roles.end(), box.buttonRole(push)) != roles.end()) return push;
  }
  return nullptr;
}

// Return must never delete: a question with a destructive answer waits on the one that says
// no; any other on the one that goes ahead.
QPushButton* focusedButton(QMessageBox& box) {
  if (QPushButton* chosen = box.defaultButton()) return chosen;
  const bool destructive = firstOf(box, {QMessageBox::DestructiveRole}) != nullptr;
  QPushButton* found = destructive ? firstOf(box, {QMessageBox::RejectRole, QMessageBox::NoRole})
                                   : firstOf(box, {QMessageBox::AcceptRole, QMessageBox::YesRole});
  if (!found) found = firstOf(box, {QMessageBox::RejectRole, QMessageBox::NoRole});
  if (!found) found = qobject_cast<QPushButton*>(box.buttons().value(0));
  return found;
}

}  // namespace

QPushButton* keep(QMessageBox& box) {
  QPushButton* focused = focusedButton(box);
  if (!focused) return nullptr;
  // Also takes the keyboard as the box opens.
  if (box.defaultButton() != focused) box.setDefaultButton(focused);
  QStringList said;
  for (const QString& text : {box.text(), box.informativeText()}) {
    if (!text.trimmed().isEmpty()) said << text.simplified();
  }
  Announcer::keepDescription(focused, said.join(' '));
  for (QLabel* label : box.findChildren<QLabel*>()) {
    if (!label->text().isEmpty() && label->buddy() != focused) label->setBuddy(focused);
  }
  return focused;
}

}  // namespace tovik::HeardQuestion
