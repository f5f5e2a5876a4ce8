#ifndef STUDIO_CLOUD_TESTS_LOOPBACK_SUITE_H
#define STUDIO_CLOUD_TESTS_LOOPBACK_SUITE_H

#include <gtest/gtest.h>

#include <QString>

#include "loopback_service.h"
#include "platform_operator.h"

// A test suite whose tests share one loopback cloud service, started once for
// the suite.
class LoopbackSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new LoopbackService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  // Clears the service's log and answers, points the account's service
  // settings at it and hands the account to a fresh client. False when the
  // service did not start.
  template <typename Account>
  bool UseService(Account& account) {
    if (!service_->ok()) return false;
    service_->Reset();
    const QString host = QString::fromStdString(service_->Host());
    account.settings.apiHost = host;
    account.settings.webHost = host;
    account.settings.caFile = QString::fromStdString(service_->CaFile());
    CPlatformOperator::ReleaseInstance();
    CPlatformOperator::SetAccountData(&account);
    return true;
  }

  static inline LoopbackService* service_ = nullptr;
};

#endif  // STUDIO_CLOUD_TESTS_LOOPBACK_SUITE_H
