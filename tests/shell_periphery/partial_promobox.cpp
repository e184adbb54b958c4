// An advertisement module that lacks its release exports.
#include "platform/modules/promobox_api.h"

extern "C" __attribute__((visibility("default"))) IBLLAdvertiseMgr* getBLLAdvertiseMgrDLL() { return nullptr; }
extern "C" __attribute__((visibility("default"))) IBLLAdvertiseMgr* getBLLAdvertiseMgrDLL2() { return nullptr; }
