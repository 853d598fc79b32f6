#pragma once
#include "Connection.h"

#include <QList>
#include <QStringList>

namespace admin {

// How a primary and its standbys stand, asked of each server on its own.
struct StandbyState {
    QStringList lines;   // Russian, one per fact
    // One primary, every server answering, and each standby streaming with
    // the primary waiting for it at every commit.
    bool inSync = false;
};

// `servers` holds the connection of each configured server, one host each.
StandbyState checkStandby(const QList<ConnectionInfo>& servers);

// The connection of each server of info (its servers, else its host alone).
QList<ConnectionInfo> eachServer(const ConnectionInfo& info);

} // namespace admin
