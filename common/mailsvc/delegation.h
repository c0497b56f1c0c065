// Mailbox delegations: users who may open another user's mailbox.
#pragma once

namespace ORVA {
namespace BREVANT_SERVER {

// Brings the delegations that the IMAP server reads in line with the stored
// ones and the directory. True on success.
bool DelegationRefresh();

}  // namespace BREVANT_SERVER
}  // namespace ORVA
