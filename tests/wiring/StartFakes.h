#pragma once

// What a start of the real program talks to in the wiring tests: fakes of
// the desktop's keychain, the network's reachability and the alerts, and a
// fake tenant on loopback whose configuration address the start reads.

#include "FakeAlertPresenter.h"
#include "FakeKeychain.h"
#include "FakeReachability.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include <QtGlobal>

#include <memory>

struct StartFakes
{
    fake::Keychain keychain;
    FakeReachability reachability{true};
    fake::AlertPresenter alerts;
    fake::TenantServer server;
    std::unique_ptr<fake::Tenant> tenant;

    // Starts the tenant and points the start at it; false when its server
    // did not start.
    bool start()
    {
        tenant = std::make_unique<fake::Tenant>(server);
        if (!server.start())
            return false;
        qputenv("TAVRIX_CONFIG_ENDPOINT", tenant->configurationEndpointUrl().toUtf8());
        return true;
    }
};
