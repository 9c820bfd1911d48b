#pragma once

// What the source files of TVTSMSManagerSerialModem share; included by them only.
namespace serialmodem {

inline constexpr const char* SC_MODULE = "smsmodem";
inline constexpr const char* SC_MARKEROK = "OK";

} // namespace serialmodem
