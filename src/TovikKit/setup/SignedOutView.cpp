/*
 * Shows a two-step sign-in form and derives its visible step, buttons, busy bar and problem text
 * from a snapshot of the account's state and the typed text. Buttons and the Return key start send
 * or signIn, which hand the text to a worker and return at once. The outcome reaches the form
 * through a 100 ms timer that compares the account's state with the snapshot and refreshes when
 * they differ. Worker jobs share ownership of the account, so a job may outlast the view.
 */
#include "TovikKit/setup/SignedOutView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "AssistantCore/Text.h"
#include "TovikKit/looks/FaceView.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/RunApart.h"
#include "TovikKit/setup/SetupParts.h"

namespace tovik {

using namespace SetupParts;

namespace {

QLabel* centred(QLabel* made) {
  // This replaces the whole alignment, so the label's default vertical centring goes too.
  made->setAlignment(Qt::AlignHCenter);
  return made;
}

}  // namespace

bool SignedOutView::codeIsComplete(const QString& code) {
  int digits = 0;
  // Other characters are skipped, not refused: "123 456" counts 6 and passes, "12-345" counts 5
  // and does not. There is no upper limit, so seven digits pass as well.
  for (const QChar c : code) digits += c.isDigit() || c.isNumber() ? 1 : 0;
  return digits >= 6;
}

// The account must not be null, as it is dereferenced in the initialiser list. m_account refers to
// what m_held owns, so m_held has to stay declared before it in the class. Both steps are built
// here, and the closing refresh picks the one to show.
SignedOutView::SignedOutView(std::shared_ptr<Account> account, const QString& hides, QWidget* parent)
    : QWidget(parent), m_held(std::move(account)), m_account(*m_held) {
  setAccessibleName("Sign in to Tovik");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  // Together with the stretch at the bottom, this keeps the form vertically centred at any window
  // height.
  column->addStretch(1);
  LiveTovikFace::Options face;
  face.size = 72;
  column->addWidget(new LiveTovikFace(face, this), 0, Qt::AlignHCenter);
  QLabel* title = centred(label("Sign in to Tovik", TextStyle::title3, this, false, false));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  column->addWidget(centred(label("Nobody is signed in, so " + hides +
                                      " are put away. They are still on this computer and come back when you sign in.",
                                  TextStyle::callout, this, true)));

  // First step: the address.
  m_addressStep = new QWidget(this);
  auto* address = new QVBoxLayout(m_addressStep);
  address->setContentsMargins(0, 0, 0, 0);
  address->setSpacing(12);
  m_email = submittingField(m_addressStep);
  m_email->setPlaceholderText("Your email address");
  m_email->setAccessibleName("Your email address");
  m_email->setMaximumWidth(280);
  address->addWidget(m_email, 0, Qt::AlignHCenter);
  m_send = new QPushButton("Send me a code", m_addressStep);
  m_send->setAccessibleName("Send me a code");
  m_send->setDefault(true);
  address->addWidget(m_send, 0, Qt::AlignHCenter);
  address->addWidget(centred(label("New here? The same step makes your account. No password.", TextStyle::caption,
                                   m_addressStep, true)));
  column->addWidget(m_addressStep);

  // Second step: the code.
  m_codeStep = new QWidget(this);
  auto* code = new QVBoxLayout(m_codeStep);
  code->setContentsMargins(0, 0, 0, 0);
  code->setSpacing(12);
  m_sentTo = centred(label({}, TextStyle::callout, m_codeStep));
  code->addWidget(m_sentTo);
  m_code = submittingField(m_codeStep);
  m_code->setPlaceholderText("The 6-digit code");
  m_code->setAccessibleName("The 6-digit code");
  m_code->setFont(Skinned::font(SkinDesign::mono, m_code->font()));
  m_code->setMaximumWidth(220);
  code->addWidget(m_code, 0, Qt::AlignHCenter);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* other = new QPushButton("Use another address", m_codeStep);
  other->setAccessibleName("Use another address");
  other->setFlat(true);
  buttons->addWidget(other);
  m_signIn = new QPushButton("Sign in", m_codeStep);
  m_signIn->setAccessibleName("Sign in");
  buttons->addWidget(m_signIn);
  buttons->addStretch(1);
  code->addLayout(buttons);
  column->addWidget(m_codeStep);

  m_busy = new QProgressBar(this);
  // A range of 0 to 0 makes Qt show a moving busy indicator, which suits calls that report no
  // progress.
  m_busy->setRange(0, 0);
  m_busy->setFixedSize(60, 8);
  m_busy->setTextVisible(false);
  m_busy->setAccessibleName("Working");
  column->addWidget(m_busy, 0, Qt::AlignHCenter);
  m_problem = centred(label({}, TextStyle::caption, this));
  column->addWidget(m_problem);
  column->addStretch(1);

  // Return does not go through the button, so a disabled button does not stop it; the busy checks
  // inside send and signIn cover that path.
  connect(m_email, &QLineEdit::returnPressed, this, [this] { send(); });
  connect(m_email, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(m_send, &QPushButton::clicked, this, [this] { send(); });
  connect(m_code, &QLineEdit::returnPressed, this, [this] { signIn(); });
  connect(m_code, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(m_signIn, &QPushButton::clicked, this, [this] { signIn(); });
  connect(other, &QPushButton::clicked, this, [this] {
    // Clearing can already trigger a refresh through textChanged, but the account still awaits the
    // old code then. The refresh after startOver brings the address step back without waiting for
    // the timer.
    m_code->clear();
    m_account.startOver();
    refresh();
  });
  // The account tells no thread-safe news to views; its state is read while shown.
  m_follow.setInterval(100);
  connect(&m_follow, &QTimer::timeout, this, [this] {
    if (m_account.state() != m_shown) refresh();
  });
  refresh();
}

void SignedOutView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_follow.start();
  // The timer rests while the view is hidden, so a change made meanwhile is picked up here and not
  // one tick later.
  refresh();
}

void SignedOutView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_follow.stop();
}

void SignedOutView::send() {
  // Asked of the account itself, because m_shown can be a timer tick behind and would let a second
  // press through.
  if (m_account.state().busy) return;
  // The text is copied before the job starts, since widgets may not be touched from a worker
  // thread.
  const std::string address = m_email->text().toStdString();
  runApart([account = m_held, address] { account->sendCode(address); });
}

void SignedOutView::signIn() {
  if (m_account.state().busy) return;
  const std::string code = m_code->text().toStdString();
  // The view may be destroyed while the call runs. The worker only carries this pointer along; it
  // is tested in the posted call, where it is null if the view has gone.
  QPointer<SignedOutView> self(this);
  runApart([account = m_held, code, self] {
    account->signIn(code);
    appPost(
        [self, account] {
          // The code is wiped only once somebody is signed in, so after a failed try it stays in
          // the field to be corrected.
          if (self && account->isSignedIn()) self->m_code->clear();
        });
  });
}

void SignedOutView::refresh() {
  // One snapshot feeds everything below, so the form cannot mix two states if a worker changes the
  // account midway. The timer compares against this same copy.
  m_shown = m_account.state();
  const Account::State& state = m_shown;
  const bool codeSent = state.awaitingCode.has_value();
  m_addressStep->setVisible(!codeSent);
  m_codeStep->setVisible(codeSent);
  // The address is read only when there is one, as awaitingCode is empty during the first step.
  if (codeSent) m_sentTo->setText(QString::fromStdString("A code was sent to " + *state.awaitingCode + "."));
  // An address of only spaces or tabs counts as empty and keeps the button disabled.
  m_send->setEnabled(!state.busy && !text::trimSpacesAndTabs(m_email->text().toStdString()).empty());
  m_signIn->setEnabled(!state.busy && codeIsComplete(m_code->text()));
  m_busy->setVisible(state.busy);
  m_problem->setText(QString::fromStdString(state.problem.value_or("")));
  m_problem->setVisible(state.problem.has_value());
  // Only the text colour is changed, on a copy of the label's palette. It is looked up again at
  // each refresh, so a different caution colour is taken up then.
  QPalette palette = m_problem->palette();
  palette.setColor(QPalette::WindowText, Skinned::caution(this));
  m_problem->setPalette(palette);
}

}  // namespace tovik
