#ifndef ORQ_KXSRV_CREDENTIALSTRING_H
#define ORQ_KXSRV_CREDENTIALSTRING_H

// Encoded credential strings: how the controller library keeps user names and
// passwords in memory. The text, a check value and four random mask bytes,
// masked and in Base64; decoded only for the moment of a login.

// null for null or ""; otherwise a heap text released with WipeAndFreeString
char* EncodeCredentialString(const char* text);
// null for null, invalid Base64, fewer than 8 bytes or a check value that
// does not match; the caller releases the text with WipeAndFreeString
char* DecodeCredentialString(const char* encoded);
// libc's rand(), drawn again until its low byte is not 0: a mask byte
int RandomNonZeroByte();

#endif  // ORQ_KXSRV_CREDENTIALSTRING_H
