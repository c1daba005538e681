#pragma once
// AccountSections: the settings window's Account pane: signed in (who, the storage line,
// "Sign out", deleting the account after a confirmation), a code sent (type the six-digit
// code), or signed out (ask for a code, a word on what an account is for, the terms). It
// stores nothing; the account's blocking calls run on the thread pool and the pane follows
// the account's state while shown.
//
// Main thread only. The Account must outlive the pane (it lives as long as the app).

#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

#include "Accounts/Account.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tovik {

class AccountSections : public QWidget {
  Q_OBJECT

 public:
  // The terms page of the account service.
  static constexpr const char* terms = "https://tovik.app/terms";

  // The pane's calls run on the thread pool and may end after the program let go of the
  // account (a sign-out still under way at Quit): each holds the account till it ends.
  explicit AccountSections(std::shared_ptr<Account> account, QWidget* parent = nullptr);

  // Asks before deleting; true confirms. The default shows a dialog; tests replace it.
  std::function<bool()> confirmDeletion;
  // Opens an outside page; the default asks the desktop's browser.
  std::function<void(const std::string& url)> openPage;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  // Runs a blocking call of the account on the thread pool, then refreshes.
  void run(std::function<void(Account&)> call, std::function<void()> after = {});

  const std::shared_ptr<Account> m_held;
  Account& m_account;
  Account::State m_shown;
  QTimer m_follow;
  bool m_wasSignedIn = false;
  QWidget* m_signedIn;
  QWidget* m_codeSent;
  QWidget* m_signedOut;
  QLabel* m_who;
  QLabel* m_storageTitle;
  QLabel* m_storage;
  QPushButton* m_signOut;
  QPushButton* m_delete;
  QLabel* m_sentTo;
  QLineEdit* m_code;
  QPushButton* m_signIn;
  QLineEdit* m_email;
  QPushButton* m_send;
  std::vector<QLabel*> m_problems;
};

}  // namespace tovik
