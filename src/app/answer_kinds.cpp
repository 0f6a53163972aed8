#include "app/answer_kinds.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <map>
#include <set>

#include "groups/record_kinds.h"
#include "render/output.h"
#include "render/table.h"
#include "zarn_proto_files.h"

namespace zarn {

std::vector<AnswerKind> answerKinds() {
    using google::protobuf::DescriptorPool;
    std::map<std::string, AnswerKind> kinds;
    registerProtoFiles();
    const auto* pool = DescriptorPool::generated_pool();
    for (const char* file : {"org/zarn/compute/v1/apikey.proto", "org/zarn/compute/v1/auth.proto",
                             "org/zarn/compute/v1/billingaccount.proto", "org/zarn/compute/v1/datacenter.proto",
                             "org/zarn/compute/v1/network.proto", "org/zarn/compute/v1/objectstorage.proto",
                             "org/zarn/compute/v1/project.proto", "org/zarn/compute/v1/region.proto",
                             "org/zarn/compute/v1/sshkey.proto", "org/zarn/compute/v1/vm.proto"}) {
        const auto* descriptor = pool->FindFileByName(file);
        if (!descriptor) continue;
        for (int s = 0; s < descriptor->service_count(); ++s) {
            const auto* service = descriptor->service(s);
            for (int m = 0; m < service->method_count(); ++m) {
                const auto* row = tableShape(service->method(m)->output_type()).row;
                if (row->field_count() == 0) continue;  // an answer with nothing to show
                kinds.emplace(row->name(), AnswerKind{row->name(), defaultColumns(row), knownColumns(row)});
            }
        }
    }
    for (const auto& record : recordKinds()) {
        auto columns = recordColumns(record.columns);
        kinds.insert_or_assign(record.name, AnswerKind{record.name, record.defaults.empty() ? columns : record.defaults, columns});
    }
    std::vector<AnswerKind> out;
    for (auto& [name, kind] : kinds) out.push_back(std::move(kind));
    return out;
}

std::vector<std::string> allColumns() {
    std::set<std::string> names;
    for (const auto& kind : answerKinds()) names.insert(kind.known.begin(), kind.known.end());
    return {names.begin(), names.end()};
}

}  // namespace zarn
