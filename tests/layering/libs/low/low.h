#pragma once
#include "app/Settings.h"
