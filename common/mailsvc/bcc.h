// The BCC component of the mail-service library: the per-domain BCC rules
// kept in bcc_table of the main configuration database (mailserver_db.h),
// and the sender and recipient BCC tables that Postfix reads.
//
// A rule's name is the address it matches (the sender's or the
// recipient's); its target is the address that gets the copy. The
// always-BCC entry of a domain matches every address of the domain: it
// becomes the key "@<domain name>" in both tables (the domain names are the
// store records "domain/<id>"). A Postfix table gives one target per key, so
// a key that several rules name is written once, for the first rule in the
// order of domain id and insertion (the others are logged).
#pragma once

#include <string>

// Kind of a BCC rule; the numbers are stored in bcc_table.type.
enum BccType {
  BCC_SENDER = 0,     // mail from the named sender is copied to the target
  BCC_RECIPIENT = 1,  // mail to the named recipient is copied to the target
  BCC_ALWAYS = 2,     // every mail of the domain is copied; the name is empty
};

class BCC {
 public:
  // The component for the rules of every domain, as the system-wide map
  // generation needs them. Owned by the library (never freed by the
  // caller); NULL when the configuration database cannot be opened.
  static BCC* getInstance();
  // The component for the rules of domain `domainId` (1 is the primary
  // domain). Owned by the library; NULL on failure.
  static BCC* getInstance(int domainId);

  // Adds the rule (type, name, target) to this component's domain.
  // 0 on success (also when the same rule exists), negative on failure.
  int addBCC(BccType type, const std::string& name, const std::string& target);

  // Writes the Postfix table of every `type` rule (BCC_SENDER or
  // BCC_RECIPIENT) and of the always-BCC entries into the file at `path`,
  // replacing its contents: one "<key> <target>" line per key, the key as
  // stored and, when it differs from the stored key in lower case, its
  // punycode-or-UTF-8 form too. Rules whose name or target cannot be a table
  // entry (blanks, empty) are left out (logged). 0 on success, negative on
  // failure (logged; the file's contents are then unspecified).
  int GenerateSystemBCCConfig(BccType type, const std::string& path);

  // Components are made and kept by the library only.
  BCC(const BCC&) = delete;
  BCC& operator=(const BCC&) = delete;

 private:
  // domainId 0: every domain (read only).
  explicit BCC(int domainId) : domain_id_(domainId) {}
  static BCC* Instance(int domainId);

  int domain_id_;
};
