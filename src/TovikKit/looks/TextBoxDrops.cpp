#include "TovikKit/looks/TextBoxDrops.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>

#include "TovikKit/looks/DropOffers.h"
#include "TovikKit/looks/FieldPaste.h"

namespace tovik {

TextBoxDrops::TextBoxDrops(QPlainTextEdit* box, DropOffers* reader, Hooks hooks)
    : QObject(box), m_box(box), m_viewport(box->viewport()), m_reader(reader), m_hooks(std::move(hooks)) {
  m_box->setAcceptDrops(true);
  m_box->installEventFilter(this);
  m_viewport->installEventFilter(this);
}

bool TextBoxDrops::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((watched != m_box && watched != m_viewport) ||
      (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave && type != QEvent::Drop)) {
    return false;
  }
  if (type == QEvent::DragLeave) {
    m_reader->left();
    FieldPaste::hideDropCaret(m_box);
    return false;
  }
  return drag(static_cast<QDropEvent*>(event), watched == m_viewport);
}

bool TextBoxDrops::drag(QDropEvent* drag, bool onViewport) {
  // The box's own words, or words from elsewhere in the program, moved or copied as Qt does.
  if (drag->source()) {
    m_reader->left();
    m_at.reset();
    return false;
  }
  // Only the drag's forms are looked at here, never its data: files and pictures come first,
  // as a file manager offers its files' paths as text too.
  const QMimeData& offered = *drag->mimeData();
  const bool files = m_hooks.files(offered);
  const bool text = !files && !m_box->isReadOnly() && m_box->isEnabled() &&
                    (offered.hasFormat(QStringLiteral("text/plain;charset=utf-8")) ||
                     offered.hasFormat(QStringLiteral("text/plain")));
  const bool taking = m_hooks.accepts() && (files || text);
  QPoint at = drag->position().toPoint();
  if (!onViewport) at = m_viewport->mapFrom(m_box, at);
  if (drag->type() == QEvent::Drop) {
    // Only where Qt reads the drop itself, off X11; on X11 the read is the reader's alone.
    m_reader->left();
    m_at = at;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      drag->ignore();
      return true;
    }
    if (taking && text) put(offered.text());
    if (taking && files) m_hooks.dropFiles(offered);
    drag->setAccepted(taking);
    if (taking) drag->setDropAction(Qt::CopyAction);
    return true;
  }
  m_reader->over(offered, taking);
  m_at = text ? std::optional<QPoint>(at) : std::nullopt;
  if (!taking || !text) FieldPaste::hideDropCaret(m_box);
  if (!taking) {
    drag->ignore();
    return true;
  }
  if (text) FieldPaste::showDropCaret(m_box, at, *drag);
  drag->setDropAction(Qt::CopyAction);
  drag->accept();
  return true;
}

bool TextBoxDrops::take(const QMimeData& dropped) {
  const QString type = dropped.formats().value(0);
  if (!m_at || !type.startsWith(QLatin1String("text/plain"))) return false;
  put(QString::fromUtf8(dropped.data(type)));
  return true;
}

void TextBoxDrops::put(const QString& text) {
  const QPoint at = m_at.value_or(QPoint());
  m_at.reset();
  if (text.isEmpty() || m_hooks.longText(text)) return;
  if (!m_box->isVisible() || !m_box->isEnabled() || m_box->isReadOnly()) return;
  m_box->setTextCursor(m_box->cursorForPosition(at));
  m_box->insertPlainText(text);
  m_box->setFocus(Qt::OtherFocusReason);
}

}  // namespace tovik
