#pragma once

#include "platform/async/MainThreadTask.h"

// The label tab's stored tasks are the stores' common main-thread tasks.
using LabelTabTask = MainThreadTask;
using LabelTabTaskHandle = MainThreadTaskHandle;

namespace LabelTabAsync {
using MainThreadAsync::describe;
using MainThreadAsync::NextTurn;
using MainThreadAsync::nextTurn;
} // namespace LabelTabAsync
