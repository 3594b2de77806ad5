/*
 * Connects the delay compensation dialog to the application: it opens with theApp's method and
 * time, and its store callback writes both back, then saves the general settings.
 */
#include "DelayCompensateCommand.h"

#include "MessageBox.h"
#include "QuintaroApp.h"

DelayCompensateSetting AppDelaySetting() { return DelayCompensateSetting{theApp.m_nDelayMethod, theApp.m_nDelayTime}; }

void StoreAppDelaySetting(const DelayCompensateSetting& setting) {
  theApp.m_nDelayMethod = setting.method;
  theApp.m_nDelayTime = setting.time;
  theApp.SaveGeneralSettings(theApp.GetConfigIni());
}

void OnDelayCompensate(QWidget* parent) {
  CDelayCompensateDlg dlg(AppDelaySetting(), StoreAppDelaySetting, parent);
  velto::ui::DoModal(dlg);
}
