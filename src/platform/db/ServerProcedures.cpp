#include "ServerProcedures.h"

// Placeholder until the per-backend implementations land.
std::unique_ptr<ServerProcedures> ServerProcedures::create(Backend, Connection&) { return nullptr; }
