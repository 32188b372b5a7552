#include "Resolutions.h"
