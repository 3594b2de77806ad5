#include "../app/Top.h"
