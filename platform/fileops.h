// Kept so that code written against the old name still builds.
#pragma once
#include "platform/filesystem.h"
