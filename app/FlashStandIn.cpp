#include "app/FlashStandIn.h"

#include "platform/Com.h"

namespace {

class CFlashStandIn final : public platform::CDispatchObject {
public:
    platform::HRESULT Invoke(std::int32_t dispid, const std::vector<platform::Variant>&,
                             platform::Variant* result) override
    {
        if (dispid != kFlashVersionDispId)
            return platform::DISP_E_MEMBERNOTFOUND;
        if (result)
            *result = kFlashStandInVersion;
        return platform::S_OK;
    }
};

} // namespace

void RegisterFlashStandIn()
{
    platform::RegisterClassObject(kFlashClassId, [](const std::string& iid, platform::IDispatch** object) {
        const std::string wanted = kFlashDispatchId;
        if (iid != wanted) {
            *object = nullptr;
            return platform::E_NOINTERFACE;
        }
        *object = new CFlashStandIn;
        return platform::S_OK;
    });
}
