/*
 * Works out which controller generation the host carries and reports it through bmxType. DetectBMX
 * asks the host's PCI listing first; if that names nothing it reads the service root over the
 * virtual NIC, and if the listing leaves the generation open it asks over the channel instead. The
 * listing's answer is kept for the whole process, so later calls skip the command until
 * ForgetPciListing clears it. Reading the listing and the service root's JSON is split from the
 * process and HTTP calls, so both parsers work on plain text and a length.
 */
#include "redfish/ControllerDetection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <exception>
#include <memory>

#include "bmx/BmxFacts.h"
#include "core/DebugLog.h"
#include "core/JSAllocator.h"
#include "core/ResultCodes.h"
#include "platform/CClock.h"
#include "platform/CProcessState.h"
#include "plnk/Plnk.h"
#include "plnk/PlnkChannel.h"
#include "plnk/PlnkSecurity.h"
#include "redfish/CallFrames.h"
#include "redfish/JsonText.h"
#include "redfish/RedfishClient.h"
#include "vnic/VnicConstants.h"
#include "vnic/VnicEndpoint.h"

namespace {

constexpr size_t kHostAppIdLength = 36;
constexpr size_t kTraceIdChars = 4;
// Just the size of one read: the pieces are joined before the text is split, so a line may span
// two of them.
constexpr size_t kReadPiece = 128;
// Generations 1 to 7 are used as the type itself; the service root reader maps a higher number to
// kBmxTypeAboveVnic.
constexpr uint32_t kHighestGeneration = 7;
// the labels an id follows on a line of the listing, tested in this order
const char* const kIdLabels[] = {"vendor id: ", "device id: ", "subvendor id: ", "subdevice id: "};

void writeLine(const TpmLogContext& context, int severity, const kxsrv::TextBuffer& line) {
    WriteTpmLog(context, severity, line.data);
}

// Lets unique_ptr end a popen stream with pclose, which also waits for the command, even when an
// exception leaves the reading loop.
struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// Expects the line in lower case, as the labels are. An id counts under whichever label it
// follows, and "vendor id: " is also found inside "subvendor id: ". The end of the value is not
// tested, so an id matches when more characters follow it.
bool seenOnLine(const std::string& line, const std::string& id) {
    for (const char* label : kIdLabels) {
        if (line.find(label + id) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Adds up over the whole listing, not per device. Skipping an id already found keeps the list's
// size comparable with the set's, which ReadPciListing relies on.
void addSeen(const std::string& line, const PciIdSet& set, PciIdSet& found) {
    for (const std::string& id : set) {
        if (seenOnLine(line, id) && std::find(found.begin(), found.end(), id) == found.end()) {
            found.push_back(id);
        }
    }
}

// sorted, each id once: the maker's vendor id is also its subsystem vendor
// id, and a found list never holds an id twice
PciIdSet sorted(PciIdSet set) {
    std::sort(set.begin(), set.end());
    // std::unique drops equal neighbours only, hence the sort before it. With the vendor id given
    // twice, five entries become four; if the double stayed, a found list could never equal the
    // set.
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

}  // namespace

// Differs from the channel set in the subdevice id: the newest one here, the two older ones there.
// The vendor and device ids are shared, so they alone do not tell the two kinds apart.
PciIdSet VnicControllerPciIds() {
    return sorted({kPciVendorId, kPciDeviceIdFirst, kPciDeviceIdSecond, kPciSubVendorId,
                   kPciSubDeviceIdNewest});
}

PciIdSet ChannelControllerPciIds() {
    return sorted({kPciVendorId, kPciDeviceIdFirst, kPciDeviceIdSecond, kPciSubDeviceIdOlderFirst,
                   kPciSubDeviceIdOlderSecond, kPciSubVendorId});
}

// Covers the ids of both sets, so one run of the command serves both comparisons. The labels keep
// the capitals that grep has to match; lower case comes in later, in ReadPciListing. The filter
// only shortens the output and decides nothing about the type.
std::string PciListingCommand() {
    return std::string("esxcli hardware pci list | grep -E 'Vendor ID: ") + kPciVendorId +
           "|Device ID: " + kPciDeviceIdFirst + "|Device ID: " + kPciDeviceIdSecond +
           "|SubVendor ID: " + kPciSubVendorId + "|SubDevice ID: " + kPciSubDeviceIdNewest +
           "|SubDevice ID: " + kPciSubDeviceIdOlderFirst +
           "|SubDevice ID: " + kPciSubDeviceIdOlderSecond + "'";
}

// Both sets must come sorted and without doubles, as the two functions above return them. The text
// needs no terminator, and a last line without a newline is read too. An id may come from a
// different line, or a different device, than the others.
uint32_t ReadPciListing(const char* text, size_t length, const PciIdSet& vnicSet,
                        const PciIdSet& channelSet) {
    PciIdSet vnicFound;
    PciIdSet channelFound;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && text[end] != '\n') {
            ++end;
        }
        std::string line(text + start, end - start);
        // The cast matters: std::tolower is undefined for a negative char other than EOF, which a
        // byte above 127 can be where char is signed.
        std::transform(line.begin(), line.end(), line.begin(),
                       [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
        addSeen(line, vnicSet, vnicFound);
        addSeen(line, channelSet, channelFound);
        start = end + 1;
    }
    // Ids were added in the order the lines showed them, while the sets are sorted, and vector
    // equality compares position by position.
    std::sort(vnicFound.begin(), vnicFound.end());
    std::sort(channelFound.begin(), channelFound.end());
    // The virtual NIC needs its full set and is tested first, so it wins when a listing fits both.
    if (vnicFound == vnicSet) {
        return kBmxTypeVnic;
    }
    // One id may be absent, which lets a host showing just one of the two older subdevice ids
    // match. For a channel set of five distinct ids, four found are enough and three are not.
    if (channelFound == channelSet || channelFound.size() + 1 == channelSet.size()) {
        return kBmxTypeChannelUnresolved;
    }
    return kBmxTypeNotDetected;
}

// Follows nested objects down to the generation text and takes the first number in it. On failure,
// failure points to a literal that needs no freeing and type keeps the caller's value; on success
// failure is null.
int ReadServiceRootGeneration(const char* body, size_t length, uint32_t& type,
                              const char*& failure) {
    JSDocument document;
    document.Parse(body, length);
    if (document.HasParseError() || !document.IsObject()) {
        failure = "GetJSON failed, Invalid JSON";
        return KXSRV_RC_InvalidDataFormat;
    }
    static const struct {
        const kxsrv::TextBuffer& key;
        const char* missing;
    } kPath[] = {
        {BMX::VNIC::OEM_KEY, "\"Oem\" not found in the response."},
        {BMX::VNIC::OEM_VENDOR_KEY, "\"Kdx\" not found in the response."},
        {BMX::VNIC::MONIKER_KEY, "\"Moniker\" not found in the response."},
    };
    const JSDocumentBase::ValueType* node = &document;
    // Each step must be an object before the next lookup, because FindMember may only be called on
    // one. The first key that is absent or of another kind picks the message.
    for (const auto& step : kPath) {
        const auto member = node->FindMember(step.key.data);
        if (member == node->MemberEnd() || !member->value.IsObject()) {
            failure = step.missing;
            return KXSRV_RC_InvalidData;
        }
        node = &member->value;
    }
    const auto generation = node->FindMember(BMX::VNIC::PRODUCT_GENERATION_KEY.data);
    if (generation == node->MemberEnd() || !generation->value.IsString()) {
        failure = "\"PRODGEN\" not found in the response.";
        return KXSRV_RC_InvalidData;
    }
    const char* text = generation->value.GetString();
    const size_t textLength = generation->value.GetStringLength();
    // Skips to the first digit and reads one run: "ab12c3" gives 12, and the 3 is not looked at. A
    // text without digits is refused.
    size_t at = 0;
    while (at < textLength && !std::isdigit(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    if (at == textLength) {
        failure = "\"Invalid PRODGEN\" in the response.";
        return KXSRV_RC_InvalidData;
    }
    // the longest run of digits, held at the largest 32-bit value
    int64_t number = 0;
    while (at < textLength && std::isdigit(static_cast<unsigned char>(text[at]))) {
        // The clamp runs at each digit, so the 64-bit product cannot overflow however long the run
        // is. For "2147483648" the last step yields 2147483648 and is held at 2147483647.
        number = std::min<int64_t>(number * 10 + (text[at] - '0'), INT32_MAX);
        ++at;
    }
    // 5 is stored as 5, while 12 becomes kBmxTypeAboveVnic. A 0 matches neither case: type stays
    // as it was and the call still succeeds.
    if (number >= 1 && number <= kHighestGeneration) {
        type = uint32_t(number);
    } else if (number > kHighestGeneration) {
        type = kBmxTypeAboveVnic;
    }
    failure = nullptr;
    return KXSRV_RC_Success;
}

// One attempt at the listing: runs the command, collects its output and hands it to
// ReadPciListing. The result is success exactly when a type was named, apart from an exception,
// which gives -35.
int readPCIDsFromVMWare(TpmLogContext context, const PciIdSet& vnicSet, const PciIdSet& channelSet,
                        uint32_t& bmxType) {
    return redfish::RunLogged(
        context,
        [&](const TpmLogContext&) -> int {
            // Cleared first, so a failed popen cannot leave an earlier type behind for the
            // caller's retry test.
            bmxType = kBmxTypeNotDetected;
            const std::string command = PciListingCommand();
            // the line is fixed text: nothing from outside reaches the shell
            std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
            if (!pipe) {
                writeLine(context, kTpmLogInformation,
                          kxsrv::MakeFormattedText("Command %s popen() failed.", command.c_str()));
                return KXSRV_RC_GeneralFailure;
            }
            std::string output;
            char piece[kReadPiece];
            size_t got = 0;
            // A count of 0 means end of output or a read error, and both end the loop. Appending
            // by count keeps the piece free of any need for a terminator.
            while ((got = std::fread(piece, 1, sizeof piece - 1, pipe.get())) > 0) {
                output.append(piece, got);
            }
            // Closes the pipe and waits for the command before parsing. Its exit status is not
            // used: a grep without matches just leaves empty output, which ReadPciListing judges.
            pipe.reset();
            bmxType = ReadPciListing(output.data(), output.size(), vnicSet, channelSet);
            writeLine(context, kTpmLogInformation,
                      kxsrv::MakeFormattedText("Detected BMX type is %d", int(bmxType)));
            return bmxType != kBmxTypeNotDetected ? KXSRV_RC_Success : KXSRV_RC_GeneralFailure;
        },
        "readPCIDsFromVMWare ");
}

namespace {

// the type the host's PCI listing gave, 0 until one named the controller
std::atomic<uint32_t> s_listedType{kBmxTypeNotDetected};
// The variable is there to run the registration during static initialisation, so ForgetPciListing
// is hooked up without a call from elsewhere.
const bool s_listingResetRegistered = CProcessState::registerReset(&ForgetPciListing);

}  // namespace

// After this the next DetectBMXUsingPCID runs the command again.
void ForgetPciListing() {
    s_listedType = kBmxTypeNotDetected;
}

// Answers from the kept type if there is one, else tries the command up to kPciListingAttempts
// times. A failure is not kept, so a later call starts a new round of attempts.
int DetectBMXUsingPCID(TpmLogContext context, const kxsrv::TextBuffer&, uint32_t& bmxType) {
    if (s_listedType != kBmxTypeNotDetected) {
        bmxType = s_listedType;
        writeLine(context, kTpmLogInformation,
                  kxsrv::MakeFormattedText("Detected BMX type is %d (the host's PCI listing "
                                           "read before)",
                                           int(bmxType)));
        return KXSRV_RC_Success;
    }
    const PciIdSet vnicSet = VnicControllerPciIds();
    const PciIdSet channelSet = ChannelControllerPciIds();
    int result = KXSRV_RC_GeneralFailure;
    for (int attempt = 1; attempt <= kPciListingAttempts; ++attempt) {
        writeLine(context, kTpmLogInformation,
                  kxsrv::MakeFormattedText(
                      "Retry (%d) read PCID device information on VMware ESXi.", attempt));
        result = readPCIDsFromVMWare(context, vnicSet, channelSet, bmxType);
        // Judged by the type and not by result. What is kept is the listing's own answer: a
        // generation found later over the channel goes to DetectBMX's caller only, so an
        // unresolved type is asked about again on the next detection.
        if (bmxType != kBmxTypeNotDetected) {
            s_listedType = bmxType;
            break;
        }
        WriteTpmLog(context, kTpmLogError,
                    "Error obtaining PCID device information on VMware ESXi.");
        // The pause lies between attempts; after the last one the failure returns at once.
        if (attempt < kPciListingAttempts) {
            CClock::sleepMs(kPciListingPauseMs);
        }
    }
    return result;
}

namespace UTIL {

// Reads the generation from the service root with a client of its own and without logging in. The
// virtual NIC has to be ready and the server name set before the request. On the early returns
// bmxType is not touched.
int DetectBMXUsingVNIC(const kxsrv::TextBuffer& hostAppId, uint32_t& bmxType) {
    const TpmLogContext context(hostAppId.data, "UTIL", "DetectBMXUsingVNIC");
    WriteTpmLog(context, kTpmLogInformation, "Start");
    return redfish::RunLogged(context, [&](const TpmLogContext&) -> int {
        const int ready = VNIC::ReadyToUse();
        if (ready != KXSRV_RC_Success) {
            WriteTpmLog(context, kTpmLogError, "ReadyToUse Failed, Enable VNIC");
            return ready;
        }
        redfish::Client client;
        const int named = client.SetServerName(BMX::VNIC::VNIC_SERVER_NAME_PREFIX.data);
        if (named != KXSRV_RC_Success) {
            KXSRV_TRACE(kDebugError, "UTIL::DetectBMXUsingVNIC: SetServerName failed, %s (%d)\n",
                        ResultCodeToText(named), named);
            return named;
        }
        kxsrv::HttpResponse response;
        const int sent = client.Transaction("GET", BMX::VNIC::URI_REDFISH_ROOT.data, nullptr,
                                            nullptr, 0, response);
        if (sent != KXSRV_RC_Success) {
            KXSRV_TRACE(kDebugError, "UTIL::DetectBMXUsingVNIC : ERROR: Get %s failed: %s (%d)\n",
                        BMX::VNIC::URI_REDFISH_ROOT.data, ResultCodeToText(sent), sent);
            return sent;
        }
        if (!IsJsonResponse(response)) {
            WriteTpmLog(context, kTpmLogError, "Response is not JSON Format");
            return KXSRV_RC_InvalidDataFormat;
        }
        // Only 200 is taken here, narrower than the 200 to 206 that Client::Login accepts. The
        // JSON test comes first, so a 404 with another kind of body is reported as a format error.
        if (response.statusCode != 200) {
            KXSRV_TRACE(kDebugError,
                        "UTIL::DetectBMXUsingVNIC: hostAppId:%s ERROR: Response not OK, %d\n",
                        hostAppId.Right(kTraceIdChars).data, int(response.statusCode));
            return KXSRV_RC_HttpErrorStatus;
        }
        const char* failure = nullptr;
        const int read =
            ReadServiceRootGeneration(response.body.data, response.body.length, bmxType, failure);
        if (read != KXSRV_RC_Success) {
            WriteTpmLog(context, kTpmLogError, failure);
            return read;
        }
        WriteTpmLog(context, kTpmLogInformation, "End");
        return KXSRV_RC_Success;
    });
}

}  // namespace UTIL

// Asks the controller for its generation over a channel opened for this one question. Zero means
// no answer and gives KXSRV_RC_GeneralFailure.
int DetectBMXUsingQROP(const kxsrv::TextBuffer& hostAppId, uint32_t& bmxType) {
    const TpmLogContext context(hostAppId.data, "UTIL", "DetectBMXUsingQROP");
    WriteTpmLog(context, kTpmLogInformation, "Start");
    return redfish::RunLogged(context, [&](const TpmLogContext&) -> int {
        PlnkInitialize(nullptr);
        // switched off for the whole process; a later user that needs a
        // secured channel switches it on again
        PlnkDisableSecurity();
        int result = KXSRV_RC_GeneralFailure;
        {
            // The enclosing block ends the channel's life before PlnkTerminate, so its destructor
            // does not run after the library is shut down.
            PLNK::Channel channel(0);
            const uint32_t generation = BMX::GetGeneration(&channel);
            if (generation != 0) {
                // A generation above 7 also counts as an answer, but bmxType then keeps the value
                // it came in with.
                if (generation >= 1 && generation <= kHighestGeneration) {
                    bmxType = generation;
                }
                WriteTpmLog(context, kTpmLogInformation, "End");
                result = KXSRV_RC_Success;
            } else {
                WriteTpmLog(context, kTpmLogError, "GetGeneration failed - unable to get BMX type");
            }
            channel.Close();
        }
        PlnkTerminate();
        return result;
    });
}

// Ties the three ways of detection together. The listing's type picks the path: none leads to the
// virtual NIC, 5, 6 or unresolved leads to the channel, and another type is final as it stands.
int DetectBMX(const kxsrv::TextBuffer& hostAppId, uint32_t& bmxType, uint32_t& securityState) {
    const TpmLogContext context(hostAppId.data, "UTIL", "DetectBMX");
    WriteTpmLog(context, kTpmLogInformation, "Start");
    return redfish::RunLogged(context, [&](const TpmLogContext&) -> int {
        // Checked before the outputs are cleared, so after KXSRV_RC_InvalidParameter both still
        // hold the caller's values.
        if (hostAppId.length != kHostAppIdLength) {
            WriteTpmLog(context, kTpmLogError, "InvalidParameter");
            return KXSRV_RC_InvalidParameter;
        }
        bmxType = kBmxTypeNotDetected;
        securityState = 0;
        const int listed = DetectBMXUsingPCID(context, hostAppId, bmxType);
        // A failed listing is logged and not returned; what happens next depends on bmxType alone.
        if (listed != KXSRV_RC_Success) {
            writeLine(context, kTpmLogError,
                      kxsrv::MakeFormattedText("DetectBMXUsingPCID failed, error: %d", listed));
        }
        if (bmxType == kBmxTypeNotDetected) {
            writeLine(context, kTpmLogError,
                      kxsrv::MakeFormattedText("Failed to identify BMX type using "
                                               "DetectBMXUsingPCID, error: %d - fallback to "
                                               "DetectBMXUsingVNIC",
                                               listed));
            const int vnic = UTIL::DetectBMXUsingVNIC(hostAppId, bmxType);
            if (vnic != KXSRV_RC_Success) {
                writeLine(context, kTpmLogError,
                          kxsrv::MakeFormattedText("DetectBMXUsingVNIC failed, error: %d", vnic));
                return vnic;
            }
        } else if (bmxType == 5 || bmxType == 6 || bmxType == kBmxTypeChannelUnresolved) {
            writeLine(
                context, kTpmLogWarning,
                kxsrv::MakeFormattedText("Detecting BMX generation using QROP call for BMX type %d",
                                         int(bmxType)));
            const int asked = DetectBMXUsingQROP(hostAppId, bmxType);
            if (asked != KXSRV_RC_Success) {
                // The caller gets the error together with a type: the controller was seen in the
                // listing, but its generation stays open.
                bmxType = kBmxTypeChannelUnresolved;
                writeLine(context, kTpmLogError,
                          kxsrv::MakeFormattedText("DetectBMXUsingQROP failed, error: %d", asked));
                return asked;
            }
            // Asked only after the channel has answered; on the other paths securityState keeps
            // the 0 set above.
            securityState = BMX::GetSecurityState(nullptr);
        }
        WriteTpmLog(context, kTpmLogInformation, "End");
        return KXSRV_RC_Success;
    });
}
