#include "Client/Reachability.h"

#include <QNetworkInformation>

void followReachability(QObject* context, std::function<void(bool online)> changed)
{
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, context,
        [changed = std::move(changed)](QNetworkInformation::Reachability reachability) {
            if (reachability != QNetworkInformation::Reachability::Unknown)
                changed(reachability == QNetworkInformation::Reachability::Online);
        });
}
