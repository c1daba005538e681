/*
 * Builds the account pane's three blocks once, in the constructor, and from then on shows one of
 * them at a time, chosen by the account's state. Most buttons go through run(), which makes the
 * account call away from the main thread and then posts back to refresh(). refresh() copies the
 * state into m_shown and redraws the widgets from that copy. While the pane is on screen, a timer
 * compares the copy with the live state and refreshes when they differ.
 */
#include "TovikKit/setup/AccountSections.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "AssistantCore/Text.h"
#include "TovikKit/looks/HeardQuestion.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/RunApart.h"
#include "TovikKit/setup/AccountWords.h"
#include "TovikKit/setup/SetupParts.h"
#include "TovikKit/setup/SignedOutView.h"

namespace tovik {

using namespace SetupParts;

namespace {

// Hands back the box and, through column, its layout. The constructor passes the same variable for
// each box, so a box's widgets must be added before the next call moves column on. An empty title
// still gets a name for screen readers.
QGroupBox* section(const QString& title, QWidget* parent, QVBoxLayout*& column) {
  auto* box = new QGroupBox(title, parent);
  box->setAccessibleName(title.isEmpty() ? "About accounts" : title);
  column = new QVBoxLayout(box);
  column->setSpacing(8);
  return box;
}

QPushButton* button(const QString& words, QWidget* parent) {
  auto* made = new QPushButton(words, parent);
  made->setAccessibleName(words);
  // Inside a dialog Qt makes push buttons auto-default, and Return in a text field could then
  // press one besides running the field's own returnPressed handler.
  made->setAutoDefault(false);
  return made;
}

}  // namespace

// m_account refers into m_held, so m_held must stay declared before it in the class, and account
// must not be null.
AccountSections::AccountSections(std::shared_ptr<Account> account, QWidget* parent)
    : QWidget(parent), m_held(std::move(account)), m_account(*m_held) {
  setAccessibleName("Account");
  confirmDeletion = [this] {
    const QString question = "Delete your account for good?";
    QMessageBox ask(QMessageBox::Warning, question, question, QMessageBox::Cancel, this);
    ask.setInformativeText(
        "This cannot be undone. You can make a new account later with the same email address, but it starts empty.");
    QPushButton* remove = ask.addButton("Delete account", QMessageBox::DestructiveRole);
    ask.setDefaultButton(QMessageBox::Cancel);
    HeardQuestion::keep(ask);
    ask.exec();
    // Escape or closing the box counts as Cancel, so nothing but the delete button itself
    // confirms.
    return ask.clickedButton() == remove;
  };
  openPage = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(12);
  // Each block gets its own problem line, collected in m_problems. refresh() writes the same text
  // to all of them, and the one in the visible block is the one seen.
  auto problemLine = [this](QWidget* parent) {
    QLabel* line = label({}, TextStyle::caption, parent);
    m_problems.push_back(line);
    return line;
  };

  // Signed in.
  m_signedIn = new QWidget(this);
  auto* signedIn = new QVBoxLayout(m_signedIn);
  signedIn->setContentsMargins(0, 0, 0, 0);
  QVBoxLayout* column = nullptr;
  QGroupBox* yours = section("Your account", m_signedIn, column);
  auto* rows = new QFormLayout;
  m_who = label({}, TextStyle::body, yours, false, false);
  m_who->setTextInteractionFlags(Qt::TextSelectableByMouse);
  rows->addRow("Signed in as", m_who);
  m_storageTitle = label("Storage", TextStyle::body, yours, false, false);
  m_storage = label({}, TextStyle::body, yours, false, false);
  rows->addRow(m_storageTitle, m_storage);
  column->addLayout(rows);
  m_signOut = button("Sign out", yours);
  column->addWidget(m_signOut, 0, Qt::AlignLeft);
  signedIn->addWidget(yours);
  QGroupBox* removal = section("Delete account", m_signedIn, column);
  column->addWidget(label("Deletes your account and everything kept for it by Tovik's service, for good. The memory "
                          "on this computer is not touched: it is yours and stays where it is.",
                          TextStyle::caption, removal, true));
  m_delete = button(QString::fromUtf8("Delete my account\u2026"), removal);
  column->addWidget(m_delete, 0, Qt::AlignLeft);
  column->addWidget(problemLine(removal));
  signedIn->addWidget(removal);
  outer->addWidget(m_signedIn);

  // Code sent.
  m_codeSent = new QWidget(this);
  auto* codeSent = new QVBoxLayout(m_codeSent);
  codeSent->setContentsMargins(0, 0, 0, 0);
  QGroupBox* check = section("Check your email", m_codeSent, column);
  m_sentTo = label({}, TextStyle::callout, check);
  column->addWidget(m_sentTo);
  auto* codeRow = new QFormLayout;
  m_code = submittingField(check);
  m_code->setAccessibleName("Code");
  m_code->setFont(Skinned::font(SkinDesign::mono, m_code->font()));
  codeRow->addRow("Code", m_code);
  column->addLayout(codeRow);
  auto* buttons = new QHBoxLayout;
  QPushButton* other = button("Use another address", check);
  other->setFlat(true);
  buttons->addWidget(other);
  buttons->addStretch(1);
  m_signIn = button("Sign in", check);
  buttons->addWidget(m_signIn);
  column->addLayout(buttons);
  column->addWidget(problemLine(check));
  codeSent->addWidget(check);
  outer->addWidget(m_codeSent);

  // Signed out.
  m_signedOut = new QWidget(this);
  auto* signedOut = new QVBoxLayout(m_signedOut);
  signedOut->setContentsMargins(0, 0, 0, 0);
  QGroupBox* signIn = section("Sign in", m_signedOut, column);
  column->addWidget(label("No password. Type your email address and a code is sent to it. A new address makes a new "
                          "account.",
                          TextStyle::caption, signIn, true));
  auto* emailRow = new QFormLayout;
  m_email = submittingField(signIn);
  m_email->setAccessibleName("Email address");
  emailRow->addRow("Email address", m_email);
  column->addLayout(emailRow);
  m_send = button("Send code", signIn);
  column->addWidget(m_send, 0, Qt::AlignLeft);
  column->addWidget(problemLine(signIn));
  signedOut->addWidget(signIn);
  QGroupBox* about = section({}, m_signedOut, column);
  column->addWidget(label("An account says who you are. Turn on sync in the Memory tab and your memory is kept in it, "
                          "with its key, so another device has it as soon as you sign in.",
                          TextStyle::caption, about, true));
  QAbstractButton* termsLink = link("By signing in you agree to Tovik's terms and privacy.", about);
  column->addWidget(termsLink);
  signedOut->addWidget(about);
  outer->addWidget(m_signedOut);
  outer->addStretch(1);

  // The text is read here, on the main thread, and captured by value, because the account call
  // runs on another thread, where widgets must not be touched.
  auto send = [this] {
    const std::string address = m_email->text().toStdString();
    run([address](Account& a) { a.sendCode(address); });
  };
  auto signInNow = [this] {
    const std::string code = m_code->text().toStdString();
    QPointer<AccountSections> self(this);
    run([code](Account& a) { a.signIn(code); },
        [self] {
          // The field is cleared only once the account is signed in, so a mistyped code stays
          // there to be corrected.
          if (self && self->m_account.isSignedIn()) self->m_code->clear();
        });
  };
  connect(m_send, &QPushButton::clicked, this, send);
  connect(m_email, &QLineEdit::returnPressed, this, send);
  connect(m_email, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(m_signIn, &QPushButton::clicked, this, signInNow);
  connect(m_code, &QLineEdit::returnPressed, this, signInNow);
  connect(m_code, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(other, &QPushButton::clicked, this, [this] {
    m_code->clear();
    m_account.startOver();
    refresh();
  });
  connect(m_signOut, &QPushButton::clicked, this, [this] { run([](Account& a) { a.signOut(); }); });
  connect(m_delete, &QPushButton::clicked, this, [this] {
    // An emptied confirmDeletion counts as a no.
    if (confirmDeletion && confirmDeletion()) run([](Account& a) { a.deleteAccount(); });
  });
  connect(termsLink, &QAbstractButton::clicked, this, [this] {
    if (openPage) openPage(terms);
  });
  m_follow.setInterval(100);
  // Shows a state that changes while a call is still running, such as busy, within about 100 ms
  // instead of waiting for the call to end.
  connect(&m_follow, &QTimer::timeout, this, [this] {
    if (m_account.state() != m_shown) refresh();
  });
  // Must come after all three blocks are built, since refresh() touches widgets in each. The pane
  // is not visible yet, so the storage figures are not asked for here.
  refresh();
}

// The task shares ownership of the account, which therefore lives until the call ends, but knows
// the pane only through a QPointer, since the pane may be destroyed in the meantime.
void AccountSections::run(std::function<void(Account&)> call, std::function<void()> after) {
  QPointer<AccountSections> self(this);
  runApart([account = m_held, self, call = std::move(call), after = std::move(after)] {
    call(*account);
    // self is tested and used on the main thread, where the pane is also destroyed, so it cannot
    // vanish between the check and the use. after runs before refresh(), so its changes are in
    // what gets drawn.
    appPost(
        [self, after] {
          if (!self) return;
          if (after) after();
          self->refresh();
        });
  });
}

void AccountSections::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_follow.start();
  // Forgets the earlier visit, so that refresh() asks for the storage figures again each time the
  // pane is shown.
  m_wasSignedIn = false;
  refresh();
}

void AccountSections::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // No polling while hidden; the refresh() in showEvent() catches up.
  m_follow.stop();
}

void AccountSections::refresh() {
  m_shown = m_account.state();
  const Account::State& state = m_shown;
  const bool signedIn = state.session.has_value();
  // Being signed in wins over an awaited code, so exactly one block is visible.
  const bool codeSent = !signedIn && state.awaitingCode.has_value();
  m_signedIn->setVisible(signedIn);
  m_codeSent->setVisible(codeSent);
  m_signedOut->setVisible(!signedIn && !codeSent);
  // "Your account" came on screen: the storage figures are asked for.
  if (signedIn && !m_wasSignedIn && isVisible()) run([](Account& a) { a.loadRoom(); });
  // Set after the test above, so that later refreshes, including the one that follows loadRoom()
  // itself, do not ask again. A refresh while signed out or hidden resets it.
  m_wasSignedIn = signedIn && isVisible();
  if (signedIn) m_who->setText(QString::fromStdString(state.session->email));
  // Both figures are needed. Presence is tested, not size, so 0 bytes used still shows, as "Zero
  // KB of" the allowance.
  const bool figures = state.storageUsed && state.storageRoom;
  m_storageTitle->setVisible(figures);
  m_storage->setVisible(figures);
  if (figures) m_storage->setText(QString::fromStdString(AccountWords::storage(*state.storageUsed, *state.storageRoom)));
  m_signOut->setEnabled(!state.busy);
  m_delete->setEnabled(!state.busy);
  if (codeSent) {
    m_sentTo->setText(QString::fromStdString("A six-digit code was sent to " + *state.awaitingCode +
                                             ". Type it here, or use the link in the email on this computer."));
  }
  m_signIn->setEnabled(!state.busy && SignedOutView::codeIsComplete(m_code->text()));
  // An address of nothing but spaces and tabs counts as empty.
  m_send->setEnabled(!state.busy && !text::trimSpacesAndTabs(m_email->text().toStdString()).empty());
  for (QLabel* line : m_problems) {
    line->setText(QString::fromStdString(state.problem.value_or("")));
    line->setVisible(state.problem.has_value());
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Skinned::caution(this));
    line->setPalette(palette);
  }
}

}  // namespace tovik
