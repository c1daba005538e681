/*
 * Passes notices to a shared Notifications center and turns its click reports into one of two
 * callbacks, chosen by identifier.
 */
#include "TovikKit/projects/ChangeNotifier.h"

#include "TovikKit/projects/ChangeNotice.h"

namespace tovik {

ChangeNotifier::ChangeNotifier(std::shared_ptr<Notifications> center) : m_center(std::move(center)) {
  m_center->onClick = [this](const std::string& identifier) { clicked(identifier); };
}

// The center is shared and can outlive this object, while its handler holds a raw `this`. Clearing
// it keeps a later click from reaching a destroyed notifier.
ChangeNotifier::~ChangeNotifier() { m_center->onClick = nullptr; }

void ChangeNotifier::post(const std::string& title, const std::string& body) {
  m_center->post(std::string(ChangeNotice::kIdentifier), title, body);
}

void ChangeNotifier::note(const std::string& identifier, const std::string& title, const std::string& body,
                          std::function<void(bool shown)> answered) {
  m_center->post(identifier, title, body, std::move(answered));
}

void ChangeNotifier::withdraw() { m_center->withdraw(std::string(ChangeNotice::kIdentifier)); }

void ChangeNotifier::clicked(const std::string& identifier) {
  if (identifier == ChangeNotice::kIdentifier) {
    if (onOpen) onOpen();
  } else if (onOpenNote) {
    onOpenNote(identifier);
  }
}

}  // namespace tovik
