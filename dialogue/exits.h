// The carrier check and the ways out of the door. Every exit does its own steps, closes
// every file and the caller's line, leaves DTR raised for the BBS in a remote session and
// then throws SessionEnded, which only main catches (the process then ends with status 0
// and the sysop's terminal restored).
#pragma once

namespace bx {

struct Session;

// Returns when the carrier is present or in a local session; else the carrier-drop exit.
void carrier_check(Session& s);

// Console only: the centred "Carrier Dropped" message, close, raise DTR.
[[noreturn]] void carrier_drop_exit(Session& s);

// The normal end: closes the activity log, the closing line on both sides, close, DTR.
[[noreturn]] void door_exit(Session& s);

// Reads the modem control register, closes everything, writes it back with DTR set.
[[noreturn]] void immediate_exit(Session& s);

// Closes the activity log and the caller's line (the door's other files are only ever
// open inside one step).
void close_all(Session& s);

// Reads the modem control register, sets DTR (bit 0), writes it back; nothing locally.
void raise_dtr(Session& s);

// Ends the session: throws SessionEnded.
[[noreturn]] void end_program(Session& s);

}  // namespace bx
