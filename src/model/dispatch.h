#pragma once
// The command exchange of a server link: stamping, routing of incoming commands to the node
// they are about, and the heap copies that replies hand to windows.
//
// Copies posted with a message belong to the bus (and so to the receiver): the deleter passed
// with each post frees them once, after the receiver ran or when it cannot be reached.

#include <cstddef>
#include <cstdint>

#include "core/remotectrl.h"
#include "model/nodes.h"

namespace morvane {

// Stamps a command before sending: the node's fcmdid is incremented (16-bit, wrapping) into
// cmd.fcmdid, and fcmdguid := the client's own GUID. Any thread.
void localcmd(tNatNvsNodebase &node, tRemoteCtrl &cmd);

// The data callback of every server command link (worker thread). `server` is the top-level
// node that owns the link; `payload` is one frame payload of `len` bytes. Payloads shorter
// than a command record are dropped and logged.
void DealNatCmdDataNode(tNatNvsNodebase &server, const uint8_t *payload, size_t len);

// Finds the node a command is about, starting at `server`, lifts it (see liftTarget) and calls
// its dealdataback. A command whose target cannot be found is dropped.
void Localcmdback(tNatNvsNodebase &server, const tRemoteCtrl &cmd, const uint8_t *payload,
                  void *user, size_t length, size_t offset);

// The target search of Localcmdback without the call (null when nothing matches).
tJqNodebase *findCommandTarget(tNatNvsNodebase &server, const tRemoteCtrl &cmd);
// Lifting: for 83 and 89 a channel, input or output hands over to its owner; for every other
// code anything below a server does.
tJqNodebase *liftTarget(tJqNodebase *target, uint8_t code);

// ---- reply copies -----------------------------------------------------------------------------

// A heap copy of `n` bytes that still knows its length (replyBytesLength). Readers may treat it
// as a plain byte array. Freed with freeReplyBytes (the posting deleters do it).
uint8_t *newReplyBytes(const void *data, size_t n);
size_t replyBytesLength(const void *copy);
void freeReplyBytes(const void *copy);

// Deleter for messages whose wParam is a reply-bytes copy and lParam a tRemoteCtrl copy.
void deleteBytesAndCommand(uintptr_t wParam, intptr_t lParam);
// Deleter for messages whose wParam is a reply-bytes copy and lParam no pointer.
void deleteReplyBytesW(uintptr_t wParam, intptr_t lParam);
// Deleter for messages whose lParam is a tRemoteCtrl copy.
void deleteCommandL(uintptr_t wParam, intptr_t lParam);

}  // namespace morvane
