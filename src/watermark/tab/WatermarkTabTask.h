#pragma once

#include "platform/async/MainThreadTask.h"

// The watermark tab's stored tasks are the stores' common main-thread tasks.
using WatermarkTabTask = MainThreadTask;
using WatermarkTabTaskHandle = MainThreadTaskHandle;

namespace WatermarkTabAsync {
using MainThreadAsync::describe;
using MainThreadAsync::NextTurn;
using MainThreadAsync::nextTurn;
} // namespace WatermarkTabAsync
