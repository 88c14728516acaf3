#pragma once

// Symbols are hidden by default; what a host may reach from outside is marked.
#define QUARVEL_EXPORT __attribute__((visibility("default")))
