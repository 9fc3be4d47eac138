#pragma once

#include <string>

namespace tokensim {

class CardOs;

// The whole state of a simulated card as one line of JSON:
//
// {"model":"kt521","atr":HEX,"serial":HEX,"apdus":N,
//  "session":{"df":"RSAD","ef":"0002"|null,"administrative":BOOL,"verified":["05",...]},
//  "applications":[{"name":"RSAD","aid":HEX,"present":BOOL},...],
//  "files":[{"df":"MF","fid":"FF01","data":HEX,"access":HEX},...],
//  "records":[{"df":"SG4145","ins":"46","data":HEX},...],
//  "keys":{"05":{"value":HEX,"tryCounter":"77","triesLeft":7,"tryLimit":7,"blocked":BOOL},...},
//  "counters":HEX|null,"label":{"hex":HEX,"text":UTF8}|null,
//  "writes":[{"apdu":N,"target":"key 05","command":HEX},...]}
//
// HEX is upper-case without separators. "apdus" counts every command APDU the card processed;
// "writes" lists the commands that changed the card, in order, with their APDU number. Files
// and records of applications the card lacks are left out; "counters" and "label" are then
// null. The label's text ends before its first 00 byte.
std::string CardStateJson(const CardOs& card);

}  // namespace tokensim
