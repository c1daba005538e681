#pragma once
// MessageList: a plain list of the chat's messages (the user's, the replies and notices,
// one row each, tool rows left to the activity strip) that follows the latest message while
// the user reads the end. The panel shows it in the transcript's place until the full
// transcript view is hosted there. Main thread only.

#include <QListView>

class QStandardItemModel;

namespace tovik {

class ChatPanelModel;

class MessageList final : public QListView {
  Q_OBJECT

 public:
  MessageList(ChatPanelModel& model, QWidget* parent = nullptr);
  // Reads the chat's items again; an item whose text grew only changes its row.
  void refresh();
  int rows() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();

  ChatPanelModel& m_model;
  QStandardItemModel* m_rows;
  std::vector<std::string> m_ids;
};

}  // namespace tovik
