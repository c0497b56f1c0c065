// Where the cluster's services are alive.
#pragma once

#include <string>

// Writes into `where` the node or nodes on which `service` is alive, as the
// cluster's scripts name them. 0 on success, negative when the service is
// known nowhere or the store cannot be read (`where` then unchanged).
int aliveServiceGet(const std::string& service, std::string& where);
