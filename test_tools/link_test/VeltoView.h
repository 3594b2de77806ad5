// CVeltoView: the lower view of the link test tool for every link that is not of the switch
// model: the send-and-receive half alone, auto-sending on timer 10. Window thread only.
#pragma once

#include "LinkDataView.h"

class CVeltoView : public CLinkDataView {
  Q_OBJECT

 public:
  explicit CVeltoView(QWidget* parent = nullptr);
  void OnInitialUpdate() override;
};
