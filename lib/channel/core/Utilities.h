#ifndef ORQ_KXSRV_UTILITIES_H
#define ORQ_KXSRV_UTILITIES_H

#include <pthread.h>
#include <cstddef>

// Small helpers of the controller library.

// pthread_once: the function runs exactly once per control; later callers wait for it
int RunOnce(pthread_once_t* control, void (*function)());
// the process runs with effective user id 0, or what the installed check says
bool IsRunningAsRoot();
// replaces the check IsRunningAsRoot makes (tests run as either); null restores it
void SetPrivilegeCheck(bool (*check)());
// a heap copy (null gives ""), released with FreeMemory
char* StringDuplicate(const char* text);
// sets every byte to 0 in a way the compiler cannot remove
void WipeMemory(void* block, size_t size);
// the same with another byte (key material is overwritten with 0xFF)
void WipeMemoryWith(void* block, size_t size, unsigned char value);
// overwrites every character with 0xFF, then frees; how the library gives back secrets
void WipeAndFreeString(char* text);
char* StringToUpper(char* text);
char* StringToLower(char* text);

#endif  // ORQ_KXSRV_UTILITIES_H
