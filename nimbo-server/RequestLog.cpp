#include "RequestLog.h"

void RequestLog::add(SeenRequest request)
{
    if (m_requests.size() == capacity)
        m_requests.pop_front();
    m_requests.push_back(std::move(request));
}
