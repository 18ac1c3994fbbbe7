#ifndef ORQ_TESTS_FUZZRECORDS_H
#define ORQ_TESTS_FUZZRECORDS_H

#include <json/json.h>

#include <QString>

class CKIntent;

// strict JSON: no comments, one value and nothing after it
bool parseStrictJson(const QString& text, Json::Value* root);

// The record's JSON form as a parsed tree, the way to compare records whose
// member order follows a hash. The form must be strict JSON (a finding
// otherwise).
Json::Value recordTree(const CKIntent* record);

#endif  // ORQ_TESTS_FUZZRECORDS_H
