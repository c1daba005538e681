#include "TovikKit/looks/HeardQuestion.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "TovikKit/looks/Announcer.h"

namespace tovik::HeardQuestion {

namespace {

QPushButton* safeButton(QMessageBox& box) {
  if (QPushButton* chosen = box.defaultButton()) return chosen;
  QPushButton* first = nullptr;
  for (QAbstractButton* button : box.buttons()) {
    auto* push = qobject_cast<QPushButton*>(button);
    if (!push) continue;
    if (box.buttonRole(push) == QMessageBox::RejectRole) return push;
    if (!first) first = push;
  }
  return first;
}

}  // namespace

QPushButton* keep(QMessageBox& box) {
  QPushButton* focused = safeButton(box);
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
