#pragma once

#include "common/DateTime.h"
#include "smpp/SMPPGateway.h"
#include "smpp/SMPPPdu.h"
#include "smpp/SMPPText.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

// The reading of submit_sm and data_sm into the gateway's messages: receiver, coding, text or
// data, times, receipt wish, and the parts of a message the client split itself (a
// concatenation header with UDHI, or the sar_ TLVs), joined once all are there. Pure: the
// clock is a parameter.

// One submit_sm or data_sm as read: a message, or one part of one, or why it is refused.
struct TSMPPSubmitRead {
  std::uint32_t Status = ESME_ROK;
  std::string Fault; // for the log when refused
  TSMPPMessage Message;
  std::optional<TSMPPConcat> Part; // the part it is, when the client split the message
  // A part's octets after its header, in Coding: decoded once the message is whole, since a
  // client may cut a character's octets (a UCS2 surrogate pair, a GSM escape) between parts.
  std::string PartContent;
  std::uint8_t Coding = 0; // the text coding (a flash coding's alphabet), or a binary one
};

// Reads aPdu (submit_sm or data_sm) at aNowUTC.
TSMPPSubmitRead readSMPPSubmit(const TSMPPPdu& aPdu, TDateTime aNowUTC);
// aRead's message with its text or data from PartContent in its coding (ESME_RINVDCS when the
// octets are no text in it).
TSMPPSubmitRead withContent(TSMPPSubmitRead aRead);

// The parts of the messages a session's client split, until each is whole. A message's parts
// are told by their reference, part count, receiver and sender; they may come in any order.
// A part that comes twice replaces the first. Parts of a message that is not whole within
// aMaxWait of its first part are dropped (expire()). Used by one session's thread.
class TSMPPPartsJoiner {
public:
  // Adds a part; the whole message when none is missing now (refused with ESME_RINVDCS when
  // its joined octets are no text in its coding), else none. The parts stay until forget():
  // the message's last part may be refused and sent again.
  std::optional<TSMPPSubmitRead> add(const TSMPPSubmitRead& aPart, const std::string& aSource,
                                     TDateTime aNowUTC);
  // Drops the message aPart belongs to (it was taken).
  void forget(const TSMPPSubmitRead& aPart, const std::string& aSource);
  // The most messages waiting for parts and the most octets of their parts: beyond, a part of a
  // new message is refused (add gives none and full() says so).
  static constexpr std::size_t IC_MAXPENDING = 32;
  static constexpr std::size_t IC_MAXPENDINGOCTETS = std::size_t{1024} * 1024;
  bool full(const TSMPPSubmitRead& aPart, const std::string& aSource) const;
  // Drops the messages whose first part came before aBefore; how many.
  int expire(TDateTime aBefore);
  bool empty() const { return fPending.empty(); }

private:
  using TKey = std::tuple<int, int, std::string, std::string>; // reference, total, to, from
  struct TPending {
    TDateTime First;
    TSMPPSubmitRead FirstPart; // the receiver, options, kind and coding, of its first part
    std::map<int, std::string> Parts;
  };
  static TKey keyOf(const TSMPPSubmitRead& aPart, const std::string& aSource);
  std::map<TKey, TPending> fPending;
  std::size_t fOctets = 0; // of every pending part
};

// A message joined from parts longer than one message may carry (binary data) is refused with
// ESME_RINVMSGLEN by the gateway; this is the limit of binary data in octets.
inline constexpr std::size_t IC_SMPPMAXBINARYOCTETS = 140;
