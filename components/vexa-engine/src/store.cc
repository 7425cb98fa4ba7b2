#include "vexa/engine/store.h"
