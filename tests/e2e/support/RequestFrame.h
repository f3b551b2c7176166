// The request frame a client puts in the URL path: "/R/" followed by the frame (byte 3, byte N,
// N bytes of a serialized StrUpyRequestHeader, the serialized payload or nothing) encoded as
// base64 with '+' written as '-' and '/' as '_', '=' padding kept.
//
// Decoding is strict, so a test sees every deviation: a '+' or '/', a missing or misplaced '=',
// or a length that is not whole groups of four makes base64Valid false.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "strupdate/strupdate.pb.h"

namespace mrv::test::e2e {

struct RequestFrame {
  bool found = false;        // the target holds "/R/"
  std::string text;          // everything after the last "/R/", up to a '?'
  bool base64Valid = false;  // text is strict URL-alphabet base64
  std::string bytes;         // the decoded frame
  bool layoutValid = false;  // bytes[0] is 3 and the N header bytes are all there
  std::string headerBytes;
  std::string payload;        // what follows the header; empty when there is none
  bool headerParsed = false;  // headerBytes parse as a StrUpyRequestHeader
  StrUpyRequestHeader header;

  // From a request target, origin form ("/R/...") or absolute form ("http://host/R/...").
  static RequestFrame fromTarget(const std::string& target);
  // Strict decoding of the URL form; nullopt for anything else.
  static std::optional<std::string> decodeUrlBase64(std::string_view text);
  // The URL form of `bytes`, as the server expects the client to write it.
  static std::string encodeUrlBase64(const std::string& bytes);
};

}  // namespace mrv::test::e2e
