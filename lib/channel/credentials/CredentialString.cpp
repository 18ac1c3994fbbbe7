#include "credentials/CredentialString.h"

#include "global/CGlobal.h"

// The agent's in-memory scrambling is this very encoding (text, check value
// and mask bytes, masked, Base64): one implementation serves both. Its
// results come from malloc, which is what FreeMemory releases.

char* EncodeCredentialString(const char* text) {
    return CGlobal::scrambleText(text);
}

char* DecodeCredentialString(const char* encoded) {
    return CGlobal::unscrambleText(encoded);
}

int RandomNonZeroByte() {
    return CGlobal::randomNonZeroByte();
}
