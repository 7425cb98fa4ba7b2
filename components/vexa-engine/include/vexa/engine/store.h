// Placeholder until the store thread lands.
#pragma once
