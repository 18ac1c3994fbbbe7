#include "sync/CORQMetadataInterface.h"

CORQMetadataInterface::CORQMetadataInterface(CTQSInterface* tqsInterface,
                                             CJsonInterface* jsonInterface, bool offline)
    : m_tqsInterface(tqsInterface), m_jsonInterface(jsonInterface), m_offline(offline) {}

CORQMetadataInterface::~CORQMetadataInterface() = default;
