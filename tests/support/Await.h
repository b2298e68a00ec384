#pragma once

#include "platform/async/Await.h"
