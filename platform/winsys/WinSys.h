// Every Windows system call of the platform layer beside the registry and the device store.
#pragma once

#include "DosDevice.h"
#include "OsVersion.h"
#include "SystemFolders.h"
#include "WinLastError.h"
#include "WinProfile.h"
