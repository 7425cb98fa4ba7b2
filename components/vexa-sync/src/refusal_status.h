// The class of an HTTP status outside 200 to 299 (the only place the engine sees numbers).
#pragma once

#include "vexa/sync/engine_error.h"

namespace vexa::sync {

RefusalClass refusal_class_of(unsigned code);

}  // namespace vexa::sync
