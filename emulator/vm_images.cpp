// Private images: a machine's boot disk saved under a name of the user's.
#include "paging.h"
#include "service_support.h"
#include "status.h"
#include "vm_service.h"

namespace zarn::emu {

namespace {

// Saves an image record for a machine. The caller chooses the id and the description, while the
// data center and the size are taken from the machine.
Status createImage(Call& call, const cv1::CreatePrivateVMImageRequest& r, cv1::CreatePrivateVMImageResponse* out) {
    ev1::VmRecord* vm = nullptr;
    EMU_TRY(needVm(call, r.project_id(), r.vm_id(), "vm_id", &vm));
    EMU_TRY(checkResourceId(r.id(), "id"));
    // The id must be free among the project's own images and also among the catalog's, so that
    // within a project one id never means two images.
    if (call.store.findPrivateImage(r.project_id(), r.id()) || catalog().findImage(r.id())) {
        return alreadyExists("image " + r.id() + " already exists");
    }
    if (r.description().size() > 1024) return invalidArgument("description must be at most 1024 characters");
    // Added after the last check, so a refused request stores nothing.
    cv1::PrivateImage* image = call.store.add<cv1::PrivateImage>();
    image->set_project_id(r.project_id());
    image->set_id(r.id());
    image->set_data_center_id(vm->vm().datacenter_id());
    image->set_description(r.description());
    // The size is copied at this moment, so a later change to the machine's boot disk doesn't
    // alter the image.
    image->set_size_gib(static_cast<int32_t>(vm->vm().boot_disk_size_gib()));
    *out->mutable_image() = *image;
    return Status::OK;
}

Status deleteImage(Call& call, const cv1::DeletePrivateVMImageRequest& r) {
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    EMU_TRY(requireText(r.id(), "id"));
    // Matches the project as well as the id, because another project may use the same id. Only
    // private images are searched, so a catalog image can't be deleted and its id gives not found.
    int removed = call.store.removeWhere<cv1::PrivateImage>([&](const cv1::PrivateImage& i) {
        return i.project_id() == r.project_id() && i.id() == r.id();
    });
    if (removed == 0) return notFound("image " + r.id() + " not found");
    return Status::OK;
}

Status listImages(Call& call, const cv1::ListPrivateVMImagesRequest& r, cv1::ListPrivateVMImagesResponse* out) {
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    // Collects pointers first, because the page window needs the number of the project's images
    // before any of them is copied out.
    std::vector<const cv1::PrivateImage*> images;
    for (const auto& image : call.store.data().private_images()) {
        if (image.project_id() == r.project_id()) images.push_back(&image);
    }
    PageWindow window;
    EMU_TRY(pageWindow(r.page_number(), r.page_size(), images.size(), &window));
    for (size_t i = window.begin; i < window.end; ++i) {
        auto* item = out->add_images();
        item->set_project_id(images[i]->project_id());
        item->set_id(images[i]->id());
        item->set_data_center_id(images[i]->data_center_id());
        item->set_description(images[i]->description());
        item->set_size_gib(images[i]->size_gib());
    }
    // Reports the count of all matching images, not just those on this page.
    setPageFields(out, images.size(), window);
    return Status::OK;
}

}  // namespace

Status VmService::CreatePrivateVMImage(ServerContext* ctx, const cv1::CreatePrivateVMImageRequest* r,
                                       cv1::CreatePrivateVMImageResponse* out) {
    // Passes the response on, since the caller gets the new image back; deleting returns only a
    // status.
    return rt_.write(ctx, *r, kVmService, "CreatePrivateVMImage", [&](Call& call) { return createImage(call, *r, out); });
}

Status VmService::DeletePrivateVMImage(ServerContext* ctx, const cv1::DeletePrivateVMImageRequest* r,
                                       cv1::DeletePrivateVMImageResponse*) {
    return rt_.write(ctx, *r, kVmService, "DeletePrivateVMImage", [&](Call& call) { return deleteImage(call, *r); });
}

Status VmService::ListPrivateVMImages(ServerContext* ctx, const cv1::ListPrivateVMImagesRequest* r,
                                      cv1::ListPrivateVMImagesResponse* out) {
    return rt_.read(ctx, *r, kVmService, "ListPrivateVMImages", [&](Call& call) { return listImages(call, *r, out); });
}

}  // namespace zarn::emu
