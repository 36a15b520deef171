#pragma once

// The authenticator model identifier (AAGUID) of our passkeys, as UUID text.
// The application writes it into the attested credential data of every passkey
// it creates, and the program's native provider announces it to the system:
// both read it from here, so the two cannot drift apart. It is a plain constant
// so that the provider can use it without linking the kit. Relying parties may
// key their lists of authenticator models on it, so it never changes.
namespace hollin {

inline constexpr char kAaguid[] = "3c90769b-dc07-47b0-99a3-663038bef0f3";

} // namespace hollin
