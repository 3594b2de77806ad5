#pragma once
#include "Upper.h"
