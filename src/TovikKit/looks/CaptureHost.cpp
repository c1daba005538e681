/*
 * Owns the capture model and its panel, builds both on first need and keeps them for later
 * openings. The capture key toggles the panel in the centre, while a drop fills the model and
 * shows the panel beside the orb.
 */
#include "TovikKit/looks/CaptureHost.h"

#include "TovikKit/looks/CaptureFiles.h"

namespace tovik {

CaptureHost::CaptureHost(Session& session, std::function<void()> openMemory, QObject* parent)
    : QObject(parent), m_session(session), m_openMemory(std::move(openMemory)) {}

CaptureHost::~CaptureHost() = default;

void CaptureHost::make() {
  if (m_model) return;
  // The model must exist first, since the panel is built on a reference to it.
  m_model = std::make_unique<CaptureModel>(m_session);
  m_model->onDone = [this] { hide(); };
  m_panel = std::make_unique<CapturePanel>(*m_model, CaptureView::Actions{[this] { hide(); }, [this] {
                                                                             hide();
                                                                             if (m_openMemory) m_openMemory();
                                                                           }});
}

CaptureModel& CaptureHost::model() {
  make();
  return *m_model;
}

CapturePanel& CaptureHost::panel() {
  make();
  return *m_panel;
}

bool CaptureHost::isShown() const {
  return m_panel && m_panel->isVisible();
}

void CaptureHost::hide() {
  if (m_panel) m_panel->hide();
}

void CaptureHost::captureKeyPressed() {
  make();
  if (m_panel->isVisible()) {
    hide();
    return;
  }
  m_model->open(false);
  m_panel->showCentred();
}

void CaptureHost::showDropped(const Rect& orb, std::vector<std::filesystem::path> files,
                              std::vector<DroppedPicture> pictures) {
  make();
  // The list is emptied before the new items are handed over. Their previews are made off the main
  // thread, so the panel may appear before they arrive. Unlike the key, a drop never closes an
  // open panel.
  m_model->open(true);
  m_model->setFiles({});
  for (DroppedPicture& picture : pictures) {
    CaptureFiles::pictureInto(*m_model, std::move(picture.data), std::move(picture.name));
  }
  CaptureFiles::readInto(*m_model, std::move(files));
  m_panel->showBesideOrb(orb);
}

}  // namespace tovik
