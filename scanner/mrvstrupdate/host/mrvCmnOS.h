// Operating-system services of the product runtime (libmrvCmnOS.so): folders, the hardware
// id, ini files and file signatures. Paths are NUL-terminated UTF-16; a backslash in a path is
// a folder separator.
#pragma once

#include "host/HostTypes.h"

extern "C" {

// The program, data and log folders without a trailing separator. The texts live for the
// whole process. fsGetMarvoProgramPath returns null when no program folder is available.
MRV_RUNTIME_API const char16_t* fsGetMarvoProgramPath(void);
MRV_RUNTIME_API const char16_t* fsGetMarvoDataPath(void);
MRV_RUNTIME_API const char16_t* fsGetMarvoLogPath(void);

// The full path of `fileName` in the program folder. MRV_RUNTIME_PATH_NOT_FOUND without a
// program folder, MRV_RUNTIME_BUFFER_TOO_SMALL when the path does not fit `capacity` units.
MRV_RUNTIME_API int32_t GetProgramModulePath(const char16_t* fileName, char16_t* buffer,
                                             uint32_t capacity);

// 32 bytes that identify this machine, stable across runs. `buffer` holds 32 bytes.
MRV_RUNTIME_API int32_t GetHardwareId(uint32_t reserved, uint8_t* buffer);

// Profile functions on ini files. Sections and keys match without regard to ASCII case.
// iniGetPrivateProfileString copies the value (or the default) cut to capacity - 1 units,
// always terminated, and returns the number of units placed without the terminator.
MRV_RUNTIME_API uint32_t iniGetPrivateProfileString(const char16_t* section, const char16_t* key,
                                                    const char16_t* defaultValue, char16_t* buffer,
                                                    uint32_t capacity, const char16_t* file);
// The decimal integer stored under the key, or the default when the key is missing or its
// value does not start with a number.
MRV_RUNTIME_API int32_t iniGetPrivateProfileInt(const char16_t* section, const char16_t* key,
                                                int32_t defaultValue, const char16_t* file);
// Store a value; the file is replaced atomically, so a failed write loses nothing stored.
MRV_RUNTIME_API int32_t iniWritePrivateProfileString(const char16_t* section, const char16_t* key,
                                                     const char16_t* value, const char16_t* file);
MRV_RUNTIME_API int32_t iniWritePrivateProfileInt(const char16_t* section, const char16_t* key,
                                                  int32_t value, const char16_t* file);

// 1 when the file carries a valid signature of the product's trusted key, else 0.
MRV_RUNTIME_API int32_t DSA_FileVerify(const char16_t* path, uint32_t reserved1, uint32_t flags,
                                       uint32_t reserved2, uint32_t reserved3);

}  // extern "C"
