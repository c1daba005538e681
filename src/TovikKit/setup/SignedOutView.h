#pragma once
// SignedOutView: what a window shows in place of its content while nobody is signed in: the
// face, what is put away, and the two steps of the e-mail code sign-in (an address, then the
// six-digit code). It stores nothing; it drives the app's one Account, whose blocking calls
// run on the thread pool, and follows the account's state while shown.
//
// Main thread only. The Account must outlive the view (it lives as long as the app).

#include <QTimer>
#include <QWidget>

#include "Accounts/Account.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tovik {

class SignedOutView : public QWidget {
  Q_OBJECT

 public:
  // `hides` names what is put away, e.g. "your conversations and your memory".
  // Its calls run on the thread pool, each holding the account till it ends.
  SignedOutView(std::shared_ptr<Account> account, const QString& hides, QWidget* parent = nullptr);

  // Whether the code holds six or more number characters.
  static bool codeIsComplete(const QString& code);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void send();
  void signIn();

  const std::shared_ptr<Account> m_held;
  Account& m_account;
  Account::State m_shown;
  QTimer m_follow;
  QWidget* m_addressStep;
  QWidget* m_codeStep;
  QLineEdit* m_email;
  QLineEdit* m_code;
  QLabel* m_sentTo;
  QPushButton* m_send;
  QPushButton* m_signIn;
  QProgressBar* m_busy;
  QLabel* m_problem;
};

}  // namespace tovik
