#pragma once
// The "Look" section: a grid of skin cards (the eight built-in skins and "My Own") and, while
// the own skin is chosen, its two colours and three style choices. A card stores only the
// skin's id; the colours are stored as picked, red, green and blue clamped to 0...1.
//
// Main thread only. The Session must outlive the section.

#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "TovikKit/looks/Skin.h"

class QComboBox;
class QPushButton;

namespace tovik {

class Caption;
class Session;

// One skin card: a swatch of the skin's background with its accent dot and "Aa", the name and
// the note; the selected card is outlined in the skin's accent.
class SkinCard : public QAbstractButton {
  Q_OBJECT

 public:
  SkinCard(Skin skin, QWidget* parent = nullptr);
  void setSkin(Skin skin);
  [[nodiscard]] const Skin& skin() const { return m_skin; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Skin m_skin;
};

class LookSection : public QWidget {
  Q_OBJECT

 public:
  explicit LookSection(Session& session, QWidget* parent = nullptr);

  [[nodiscard]] const std::vector<SkinCard*>& cards() const { return m_cards; }

 private:
  void refresh();
  void pickColour(bool accent);

  Session& m_session;
  std::vector<SkinCard*> m_cards;
  QWidget* m_own;
  QPushButton* m_accent;
  QPushButton* m_background;
  QComboBox* m_design;
  QComboBox* m_bubble;
  QComboBox* m_backdrop;
};

}  // namespace tovik
