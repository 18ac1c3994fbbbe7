#ifndef ORQ_CORQMETADATAINTERFACE_H
#define ORQ_CORQMETADATAINTERFACE_H

class CTQSInterface;
class CJsonInterface;

// Typed reads and writes of the agent's state, served from the local records
// and the controller's namespaces. Only its construction exists until the
// synchronisation is built: the command framework merely holds a pointer.
class CORQMetadataInterface {
public:
    // keeps both pointers (not owned) without using them
    CORQMetadataInterface(CTQSInterface* tqsInterface, CJsonInterface* jsonInterface, bool offline);
    ~CORQMetadataInterface();
    CORQMetadataInterface(const CORQMetadataInterface&) = delete;
    CORQMetadataInterface& operator=(const CORQMetadataInterface&) = delete;

    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    CJsonInterface* jsonInterface() const { return m_jsonInterface; }
    bool isOffline() const { return m_offline; }

private:
    CTQSInterface* m_tqsInterface = nullptr;
    CJsonInterface* m_jsonInterface = nullptr;
    bool m_offline = false;
};

#endif  // ORQ_CORQMETADATAINTERFACE_H
