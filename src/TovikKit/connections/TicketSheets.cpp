/*
 * Builds the ticket card and the file preview as fixed-size sheets of Qt widgets. A ticket sheet
 * opens with a loading line, starts its lookup on the first show event and hands the result to
 * show(), which swaps the scroll area's content for a text, a failure or a field grid with the
 * description below. The description view makes one widget per parsed block and runs most inline
 * text through styled(), which escapes it before a rich-text label sees it. The preview sheet is
 * complete once constructed. The buttons of both sheets end in reject(), which prefers the
 * opener's close callback to QDialog's own closing.
 */
#include "TovikKit/connections/TicketSheets.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>

#include "AssistantCore/Text.h"
#include "TovikKit/connections/OpenedLink.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/projects/CodeEditor.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

// A one-pixel rule in the secondary text colour. The alpha is 0.35 times the opacity, so the
// default gives 0.35 and the 0.5 used between table rows gives 0.175.
QFrame* divider(QWidget* parent, double opacity = 1.0) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, Skinned::secondaryText(parent).toRgb());
  QColor colour = Skinned::secondaryText(parent);
  colour.setAlphaF(0.35 * opacity);
  // HexArgb keeps the alpha in the colour string; the plain name() form would drop it and draw the
  // line opaque.
  line->setStyleSheet(QString("background: %1; border: none;").arg(colour.name(QColor::HexArgb)));
  return line;
}

// Pass rich only for text that came out of styled(), since a rich label interprets tags in what it
// is given. Everything else stays plain.
QLabel* textLabel(const QString& text, QWidget* parent, bool selectable, bool rich = false) {
  auto* label = new QLabel(parent);
  // The format is set explicitly because a QLabel left on its default guesses from the content,
  // and ticket text that looks like HTML would be rendered as such.
  label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Styled text carries no links: nothing in a description can be followed.
  label->setOpenExternalLinks(false);
  return label;
}

void setColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// A filled rounded rectangle behind a widget's contents.
class Backed final : public QWidget {
 public:
  Backed(QColor fill, int radius, QWidget* parent) : QWidget(parent), m_fill(fill), m_radius(radius) {}

 protected:
  // Qt paints a parent before its children, so the fill ends up behind the labels laid out inside.
  // With no pen there is no outline, and a translucent fill lets the sheet show through.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(rect(), m_radius, m_radius);
  }

 private:
  QColor m_fill;
  int m_radius;
};

// One emphasis mark: the same string opens and closes the span, and tag is the HTML element it
// turns into.
struct Mark {
  const char* open;
  const char* tag;
};

}  // namespace

// ---- Description ----

QString TicketDescriptionView::styled(const std::string& source) {
  // A single pass from left to right: each turn consumes a code span, a link, an emphasised span
  // or one character. The inside of links and emphasis goes through styled() again, so marks can
  // nest, while code is only escaped. Each piece of source text is escaped exactly once, at the
  // innermost level.
  const QString text = QString::fromStdString(source);
  QString html;
  // Double marks come before their single forms, because the loop below stops at the first mark
  // that fits; otherwise "**x**" would be read as emphasis by a single asterisk.
  static const Mark marks[] = {{"**", "b"}, {"__", "b"}, {"~~", "s"}, {"*", "i"}, {"_", "i"}};
  int i = 0;
  while (i < text.size()) {
    // Inline code: verbatim up to the closing backquote.
    if (text[i] == '`') {
      const int end = text.indexOf('`', i + 1);
      // Without a closing backquote the search gives -1, and the backquote falls through to be
      // copied as an ordinary character.
      if (end > i) {
        html += "<code>" + text.mid(i + 1, end - i - 1).toHtmlEscaped() + "</code>";
        i = end + 1;
        continue;
      }
    }
    // A link keeps its text and loses its target.
    if (text[i] == '[') {
      const int close = text.indexOf("](", i + 1);
      // For "[a](b)" the bracket is at 0, close is 2 and end is 5; "a" is styled and scanning
      // resumes at 6. The label must stay on one line, so a stray bracket does not pair with a
      // link further down.
      const int end = close > i ? text.indexOf(')', close + 2) : -1;
      if (close > i && end > close && !text.mid(i + 1, close - i - 1).contains('\n')) {
        html += styled(text.mid(i + 1, close - i - 1).toStdString());
        i = end + 1;
        continue;
      }
    }
    bool marked = false;
    for (const Mark& mark : marks) {
      const QString open = QString::fromLatin1(mark.open);
      if (!text.mid(i).startsWith(open)) continue;
      // As in CommonMark, underscores inside a word (config_file_path) are no emphasis: an
      // opening one follows no letter or digit, a closing one is followed by none.
      const bool underscore = open[0] == '_';
      if (underscore && i > 0 && text[i - 1].isLetterOrNumber()) break;
      int end = text.indexOf(open, i + open.size());
      // Skips closing candidates that sit inside a word. In "_a_b_" the underscore at 2 is
      // followed by "b", so the one at 4 closes the span and "a_b" is emphasised.
      while (underscore && end > 0 && end + open.size() < text.size() && text[end + open.size()].isLetterOrNumber()) {
        end = text.indexOf(open, end + 1);
      }
      // This rejects a missing closing mark (-1) and an empty span, and also guarantees that the
      // character after the mark exists. A space after the mark means it is no emphasis, so "2 * 3
      // * 4" keeps its asterisks.
      if (end > i + open.size() && !text[i + open.size()].isSpace()) {
        html += QString("<%1>").arg(mark.tag) + styled(text.mid(i + open.size(), end - i - open.size()).toStdString()) +
                QString("</%1>").arg(mark.tag);
        i = end + open.size();
        marked = true;
      }
      break;
    }
    if (marked) continue;
    // Rich text would fold a newline into a space, so line breaks inside a paragraph become
    // explicit breaks.
    html += text[i] == '\n' ? QString("<br>") : QString(text[i]).toHtmlEscaped();
    ++i;
  }
  return html;
}

// Ignores case. The done and failed words must be the whole status while the busy words may appear
// anywhere in it, so "In Progress" is blue but "Not done" matches nothing and gets the secondary
// colour.
QColor TicketDescriptionView::statusColor(const std::string& source, const QColor& secondary) {
  const std::string text = text::lowercased(source);
  for (const char* done : {"pass", "passed", "done", "ok", "resolved", "closed", "fixed", "yes"}) {
    if (text == done) return QColor(0x34, 0xC7, 0x59);
  }
  for (const char* failed : {"fail", "failed", "blocked", "no"}) {
    if (text == failed) return QColor(0xFF, 0x3B, 0x30);
  }
  for (const char* busy : {"progress", "test", "review"}) {
    if (text.find(busy) != std::string::npos) return QColor(0x00, 0x7A, 0xFF);
  }
  return secondary;
}

// Adds the blocks to the stack in the order they come, each as a child of this view or of its own
// holder, so Qt's parent ownership frees them with the view.
TicketDescriptionView::TicketDescriptionView(const std::vector<TicketBlock>& blocks, QWidget* parent)
    : QWidget(parent) {
  setAccessibleName("Description");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  const QColor secondary = Skinned::secondaryText(this);

  // Lays out a list as a grid with the marker in column 0 and the styled text in column 1. The
  // marker function gets the zero-based index. Bullets and numbers differ only in that function.
  auto list = [&](const std::vector<std::string>& items, const std::function<QString(int)>& marker) {
    auto* holder = new QWidget(this);
    auto* rows = new QGridLayout(holder);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setHorizontalSpacing(6);
    rows->setVerticalSpacing(4);
    for (int index = 0; index < static_cast<int>(items.size()); ++index) {
      auto* mark = textLabel(marker(index), holder, false);
      setColour(mark, secondary);
      rows->addWidget(mark, index, 0, Qt::AlignTop);
      rows->addWidget(textLabel(styled(items[index]), holder, true, true), index, 1);
    }
    // The text column takes all spare width, which keeps the markers tight on the left and gives
    // the wrapped text its room.
    rows->setColumnStretch(1, 1);
    return holder;
  };

  for (const TicketBlock& block : blocks) {
    switch (block.kind) {
      case TicketBlock::Kind::heading: {
        auto* label = textLabel(styled(block.text), this, true, true);
        label->setFont(Skinned::textFont(TextStyle::headline, font()));
        stack->addWidget(label);
        break;
      }
      case TicketBlock::Kind::paragraph:
        stack->addWidget(textLabel(styled(block.text), this, true, true));
        break;
      case TicketBlock::Kind::bullets:
        stack->addWidget(list(block.items, [](int) { return QString::fromUtf8("\u2022"); }));
        break;
      case TicketBlock::Kind::numbered:
        // Items carry only their text, so the numbers shown count from 1 within each block.
        stack->addWidget(list(block.items, [](int index) { return QString::number(index + 1) + "."; }));
        break;
      case TicketBlock::Kind::code: {
        QColor fill = secondary;
        fill.setAlphaF(0.12);
        auto* back = new Backed(fill, 6, this);
        auto* inner = new QVBoxLayout(back);
        inner->setContentsMargins(8, 8, 8, 8);
        // Code goes into a plain label without styled(), so asterisks, brackets and tags appear as
        // typed.
        auto* code = textLabel(QString::fromStdString(block.text), back, true);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The fixed font takes the callout point size so that code matches the size of table text.
        mono.setPointSizeF(Skinned::textFont(TextStyle::callout, font()).pointSizeF());
        code->setFont(mono);
        inner->addWidget(code);
        stack->addWidget(back);
        break;
      }
      case TicketBlock::Kind::table: {
        QColor fill = secondary;
        fill.setAlphaF(0.35 * 0.3);
        auto* back = new Backed(fill, 8, this);
        auto* grid = new QGridLayout(back);
        grid->setContentsMargins(10, 10, 10, 10);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(6);
        int row = 0;
        int columns = static_cast<int>(block.header.size());
        // Rows may differ in length, so the widest of the header and the rows decides how far the
        // dividers span. Where the span is used it is kept at 1 or more, for tables whose rows
        // hold no cells.
        for (const auto& cells : block.rows) columns = std::max(columns, static_cast<int>(cells.size()));
        if (!block.header.empty()) {
          for (int c = 0; c < static_cast<int>(block.header.size()); ++c) {
            auto* head = textLabel(QString::fromStdString(block.header[c].text), back, false);
            QFont bold = Skinned::textFont(TextStyle::caption, font());
            bold.setBold(true);
            head->setFont(bold);
            setColour(head, secondary);
            grid->addWidget(head, row, c);
          }
          // Grid rows are shared by cells and dividers. With a header and two body rows, the
          // header is at 0, its divider at 1, the first body row at 2, the thin divider at 3 and
          // the second body row at 4.
          grid->addWidget(divider(back), ++row, 0, 1, std::max(columns, 1));
          ++row;
        }
        for (size_t r = 0; r < block.rows.size(); ++r) {
          if (r > 0) grid->addWidget(divider(back, 0.5), row++, 0, 1, std::max(columns, 1));
          for (int c = 0; c < static_cast<int>(block.rows[r].size()); ++c) {
            const TicketCell& cell = block.rows[r][c];
            if (cell.isStatus) {
              // The colour is chosen from the text as it came, and the badge background is the
              // same colour at 0.22 alpha, so text and wash stay matched whatever the status.
              const QColor colour = statusColor(cell.text, secondary);
              QColor wash = colour;
              wash.setAlphaF(0.22);
              auto* badge = PlainText::label(QString::fromStdString(text::uppercased(cell.text)), back);
              QFont small = Skinned::textFont(TextStyle::caption2, font());
              small.setBold(true);
              badge->setFont(small);
              badge->setStyleSheet(QString("color: %1; background: %2; border-radius: 8px; padding: 2px 6px;")
                                       .arg(colour.name(), wash.name(QColor::HexArgb)));
              // Left alignment keeps the badge as wide as its text; without it the coloured
              // background would fill the whole column.
              grid->addWidget(badge, row, c, Qt::AlignLeft);
            } else {
              auto* label = textLabel(styled(cell.text), back, true, true);
              label->setFont(Skinned::textFont(TextStyle::callout, font()));
              grid->addWidget(label, row, c);
            }
          }
          ++row;
        }
        stack->addWidget(back);
        break;
      }
    }
  }
}

// ---- Ticket card ----

TicketCardSheet::TicketCardSheet(std::string key, Actions actions, QWidget* parent)
    : Sheet(parent), m_key(std::move(key)), m_actions(std::move(actions)) {
  // Builds the parts that stay for the sheet's life: the header row and the scroll area. Later
  // changes go through setContent(), which replaces what is inside the scrolled body.
  setFixedSize(560, 520);
  setWindowTitle(QString::fromStdString(m_key));
  setAccessibleName("Ticket " + QString::fromStdString(m_key));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 12, 12, 12);
  auto* title = textLabel(QString::fromStdString(m_key), this, true);
  title->setFont(Skinned::textFont(TextStyle::headline, font()));
  header->addWidget(title);
  header->addStretch(1);
  auto* open = new QPushButton("Open in Jira", this);
  // Buttons in a dialog are auto-default unless told otherwise, and a focused one would take the
  // Return key. Turning this off leaves Return to Done.
  open->setAutoDefault(false);
  connect(open, &QPushButton::clicked, this, [this] {
    if (m_actions.openInBrowser) m_actions.openInBrowser();
    // The sheet has done its job once the ticket opens elsewhere.
    reject();
  });
  auto* done = new QPushButton("Done", this);
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, [this] { reject(); });
  header->addWidget(open);
  header->addWidget(done);
  stack->addLayout(header);
  stack->addWidget(divider(this));

  auto* scroll = new QScrollArea(this);
  // The body follows the width of the viewport, which is what makes the labels wrap instead of
  // scrolling sideways.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  m_content = new QVBoxLayout(body);
  m_content->setContentsMargins(14, 14, 14, 14);
  // Short content such as the loading line stays at the top instead of being centred in the free
  // height.
  m_content->setAlignment(Qt::AlignTop);
  scroll->setWidget(body);
  stack->addWidget(scroll, 1);

  // Loading: a quiet line until the lookup answers.
  auto* loading = textLabel(QString::fromStdString("Getting " + m_key + "\u2026"), body, false);
  setColour(loading, Skinned::secondaryText(this));
  loading->setAccessibleDescription("status");
  // The loading line is ordinary content, so the first result replaces it. Without a lookUp
  // callback it stays until show() is called directly.
  setContent(loading);
}

// Replaces whatever the body holds. The widget passed in must not be the one already shown,
// because that one is scheduled for deletion here.
void TicketCardSheet::setContent(QWidget* content) {
  while (QLayoutItem* item = m_content->takeAt(0)) {
    // Deleting a layout item does not delete its widget, so both need handling. The widget goes
    // through deleteLater() in case one of its own events is still being handled.
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  m_content->addWidget(content);
}

void TicketCardSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_lookedUp || !m_actions.lookUp) return;
  // Set before the call, so another show event, for example after the sheet was hidden, does not
  // start a second lookup even while the first is running.
  m_lookedUp = true;
  QPointer<TicketCardSheet> self(this);
  // The answer may come after the sheet is gone; the QPointer is then null and the result is
  // dropped.
  m_actions.lookUp(m_key, [self](TicketLookup result) {
    if (self) self->show(result);
  });
}

// This overload hides QWidget::show(), so code holding a TicketCardSheet pointer has to reach the
// plain show() through a base class. A later call replaces the earlier result entirely.
void TicketCardSheet::show(const TicketLookup& result) {
  QWidget* parent = m_content->parentWidget();
  switch (result.kind) {
    case TicketLookup::Kind::text:
      // The reply is shown as plain text, so markdown or tags in it appear literally.
      setContent(textLabel(QString::fromStdString(result.text), parent, true));
      return;
    case TicketLookup::Kind::failed: {
      auto* failure = textLabel(QString::fromUtf8("\u26A0 ") + QString::fromStdString(result.text), parent, false);
      setColour(failure, Skinned::caution(this));
      failure->setAccessibleDescription("failure");
      setContent(failure);
      return;
    }
    case TicketLookup::Kind::card:
      break;
  }
  const TicketCard& card = result.card;
  auto* body = new QWidget(parent);
  auto* stack = new QVBoxLayout(body);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  auto* title = textLabel(QString::fromStdString(card.title), body, true);
  QFont big = Skinned::textFont(TextStyle::title3, font());
  big.setBold(true);
  title->setFont(big);
  stack->addWidget(title);

  auto* fields = new QGridLayout;
  fields->setHorizontalSpacing(12);
  fields->setVerticalSpacing(4);
  const std::pair<const char*, std::string> rows[] = {
      {"Status", card.status},     {"Type", card.type},       {"Priority", card.priority},
      {"Assignee", card.assignee}, {"Reporter", card.reporter}, {"Updated", card.updated},
      {"Labels", text::join(card.labels, ", ")}};
  int row = 0;
  for (const auto& [name, value] : rows) {
    // Fields the service did not give are left out, and row advances only for those shown, so the
    // grid has no gaps: with just a status and an assignee they take rows 0 and 1.
    if (value.empty()) continue;
    auto* label = textLabel(name, body, false);
    label->setFont(Skinned::textFont(TextStyle::callout, font()));
    setColour(label, Skinned::secondaryText(this));
    auto* shown = textLabel(QString::fromStdString(value), body, true);
    shown->setFont(Skinned::textFont(TextStyle::callout, font()));
    fields->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
    fields->addWidget(shown, row, 1, Qt::AlignLeft | Qt::AlignTop);
    ++row;
  }
  fields->setColumnStretch(1, 1);
  stack->addLayout(fields);
  if (!card.description.empty()) {
    stack->addWidget(divider(body));
    // The description is parsed here, at drawing time; an empty one gets neither divider nor view.
    stack->addWidget(new TicketDescriptionView(TicketText::blocks(card.description), body));
  }
  setContent(body);
}

// QDialog also calls this for the Escape key, so that takes the same way out as the buttons. With
// a close callback set, the dialog is not hidden here: the opener must do it.
void TicketCardSheet::reject() {
  if (m_actions.close) {
    m_actions.close();
  } else {
    QDialog::reject();
  }
}

// ---- File preview ----

FilePreviewSheet::FilePreviewSheet(const std::string& path, std::optional<int> line, const std::string& text,
                                   const QString& outsideTitle, Actions actions, QWidget* parent)
    : Sheet(parent), m_actions(std::move(actions)) {
  setFixedSize(640, 460);
  const QString name = QFileInfo(QString::fromStdString(path)).fileName();
  // With a line the title reads like "main.cpp:42", otherwise it is the file name alone.
  const QString title = line ? name + ":" + QString::number(*line) : name;
  setWindowTitle(title);
  setAccessibleName(title);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 12, 12, 12);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  auto* heading = textLabel(title, this, false);
  // textLabel() turns wrapping on; the file name is meant to stay on one line.
  heading->setWordWrap(false);
  heading->setFont(Skinned::textFont(TextStyle::headline, font()));
  names->addWidget(heading);
  // Created empty because the path is shortened by measuring it in the label's own font, which
  // therefore has to be set first. The middle is cut to fit 420 pixels, keeping both the start of
  // the path and the file name, and the tooltip has the whole path.
  auto* full = PlainText::label({}, this);
  full->setFont(Skinned::textFont(TextStyle::caption, font()));
  setColour(full, Skinned::secondaryText(this));
  const QString wholePath = QString::fromStdString(path);
  full->setText(full->fontMetrics().elidedText(wholePath, Qt::ElideMiddle, 420));
  full->setToolTip(PlainText::tip(wholePath));
  full->setAccessibleDescription("path");
  names->addWidget(full);
  header->addLayout(names);
  header->addStretch(1);
  auto* outside = new QPushButton(outsideTitle, this);
  outside->setAutoDefault(false);
  connect(outside, &QPushButton::clicked, this, [this] {
    // The outside action runs before reject(), because the close callback that reject() may call
    // is free to dispose of the sheet and its actions.
    if (m_actions.openOutside) m_actions.openOutside();
    reject();
  });
  auto* done = new QPushButton("Done", this);
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, [this] { reject(); });
  header->addWidget(outside);
  header->addWidget(done);
  stack->addLayout(header);
  stack->addWidget(divider(this));

  auto* editor = new CodeEditor(this);
  editor->setText(text);
  editor->setEditable(false);
  // Numbering starts at 1, so the text passed in must begin at the file's first line for the
  // number in the title to match.
  editor->setFirstLineNumber(1);
  editor->setHighlighted(FilePreview::highlighted(line, text));
  editor->setAccessibleName("File text");
  editor->scrollToFirstTintLater();
  stack->addWidget(editor, 1);
}

// Escape arrives here too, and hiding the sheet is left to the close callback when there is one.
void FilePreviewSheet::reject() {
  if (m_actions.close) {
    m_actions.close();
  } else {
    QDialog::reject();
  }
}

}  // namespace tovik
