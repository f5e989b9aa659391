#pragma once
// A request to show an errand's work (the detail of its steps) somewhere
// other than a sheet over the opening view: which errand, the step to show
// first, whether the running call is a live last page, and an identifier
// made afresh for each request, so asking twice for the same step is still
// two requests. Plain value; any thread.
#include "oru/Client/OruTask.h"

#include <QUuid>

struct OruWorkRequest
{
    OruTask task;
    // The step shown first; the number of steps stands for the running call.
    int start = 0;
    // The strip's work has the running call as a live last page; a capsule's has not.
    bool followsRunningCall = false;
    QUuid opened = QUuid::createUuid();

    bool operator==(const OruWorkRequest &) const = default;
};
