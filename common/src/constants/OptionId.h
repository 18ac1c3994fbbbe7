#ifndef ORQ_OPTIONID_H
#define ORQ_OPTIONID_H

// The ids of the option keys of SET, of the settings file and of the
// namespace documents. The setters of the set and import commands choose by
// these numbers, so they are a fixed contract.
namespace OptionId {
enum : int {
    POLLINGINTERVALINMINUTES = 1,
    MODE = 2,
    STAGINGDIRECTORY = 3,
    FORCE = 4,
    IGNOREWARNINGS = 5,
    OPTIONALCOMPONENTS = 6,
    ACTION = 7,
    REBOOTMESSAGE = 8,
    REBOOTDELAY = 9,
    BASELINEURI = 10,
    SAVELOGS = 11,
    STAGERETRYCOUNT = 12,
    TPMBYPASSFLAG = 13,
    OPERATIONREQUESTOR = 14,
    ISSELFUPDATE = 15,
    SELFUPDATESTATUS = 16,
    ORQCOMPNAME = 17,
    KXZAMPID = 18,
    REQUESTSTATUS = 19,
    BASELINEVERSION = 20,
    INSTALLSTAGEOCCURREDMODE = 21,
    VERIFY = 22,
    REBOOTALLOWED = 23,
    ENABLEBMXQUEUEDUPDATES = 24,
    BMXUSERNAME = 25,
    BMXPASSWORD = 26,
    DIRECTDEPLOY = 27,
    BMXCERTIFICATE = 28,
    UPDATESUBOPERATIONALLOWED = 29,
};
}

#endif  // ORQ_OPTIONID_H
