#include "TovikKit/looks/HeardQuestion.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <initializer_list>

#include "TovikKit/looks/Announcer.h"

namespace tovik::HeardQuestion {

namespace {

constexpr const char* kAlert = "tovikAlert";

// A notice reads as an alert, as a message box does: readers say an alert as it comes.
QAccessibleInterface* alerts(const QString&, QObject* object) {
  if (!object || !object->isWidgetType() || !object->property(kAlert).toBool()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
}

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

void keep(QDialog& notice, QLabel& words, QPushButton& focused) {
  // Installed once the application runs: factories installed before it are not asked.
  static const bool installed = (QAccessible::installFactory(alerts), true);
  (void)installed;
  if (!notice.property(kAlert).toBool()) {
    notice.setProperty(kAlert, true);
    // One asked for before it was marked stays a dialog: it is made again, as an alert.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&notice);
    if (read && read->role() != QAccessible::AlertMessage) {
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(read));
    }
  }
  focused.setAutoDefault(true);
  focused.setDefault(true);
  Announcer::keepDescription(&focused, words.text().simplified());
  if (words.buddy() != &focused) words.setBuddy(&focused);
  // A notice not yet shown gives its default button the keyboard as it opens.
  if (notice.isVisible() && !focused.hasFocus()) focused.setFocus(Qt::OtherFocusReason);
}

}  // namespace tovik::HeardQuestion
