// `patch`: the firmware image patch, from the board or a configuration.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/registration.h"
#include "cli/session.h"
#include "config/configuration.h"
#include "image_patch/image_patch.h"
#include "panels/main_window_panels.h"

namespace kelvaro::cli::detail {

namespace {

// What the window holds after its start-up and a READ of every Pack group:
// the protection and feature registers, CB_MAXCELLNUM and the parameters.
void ReadBoardValues(Session& s) {
    // The field structs and logic objects last only for this call, and nothing here reads the
    // fields back. What the patch uses afterwards is s.State(). A failure in one part does not end
    // the function early, so RunPatch looks at s.Failed() once it returns.
    ConfigureFields configureView;
    FeatureFields mainFeatures, companionFeatures;
    configure::FeatureSetLogic mainPage(s.Svc(), mainFeatures, kNoOwner, Main);
    mainPage.StartUp();
    configure::FeatureSetLogic companionPage(s.Svc(), companionFeatures, kNoOwner, Companion);
    companionPage.StartUp();
    configure::ConfigureLogic configure(s.Svc(), configureView, kNoOwner);
    configure.StartUp();

    PanelControls panelView;
    panels::PanelState panelState;
    panels::BalanceFlagsPanel cells(s.Svc(), panelView, panelState, kNoOwner);
    cells.InitCellBalance();

    PackFields fields;
    pack::PackLogic page(s.Svc(), fields, kNoOwner);
    ReadAllParameters(s, page);
}

// The window's patch messages, for the offline patch from a file.
void TellPatchResult(Session& s, image_patch::PatchResult result, const image_patch::ImageFault& fault,
                     const Request& r) {
    // RunPatchFromConfiguration decides success by s.Failed() alone, after this call. A new
    // failing PatchResult therefore needs its own branch here, or the command would go on to print
    // "Wrote". The fault is used for NotAnImage only.
    if (result == image_patch::PatchResult::CannotOpenInput)
        s.Prompt().Tell(kNoOwner, "Error: Cannot open original Quorvane QV7731 file " + r.InImage);
    else if (result == image_patch::PatchResult::CannotCreateOutput)
        s.Prompt().Tell(kNoOwner, "Error: Cannot create modified Quorvane QV7731 file " + r.OutImage);
    else if (result == image_patch::PatchResult::NotAnImage)
        s.Prompt().Tell(kNoOwner, image_patch::NotAnImageMessage(r.InImage, fault));
}

// Neither detects nor requires a chip: the values come from a default ProgramState with the file's
// configuration laid over it. Each way out goes through Finish with the same leading keys, and
// "records" is added only on success.
int RunPatchFromConfiguration(Session& s, const Request& r) {
    Json json{{"command", "patch"}, {"in", r.InImage}, {"out", r.OutImage}, {"config", r.ConfigFile}};
    // No board: the file's values on the program's start values.
    const config::LoadResult loaded = config::LoadConfigurationFile(r.ConfigFile);
    // With the error_code overload, a path that cannot be examined counts as not existing instead
    // of throwing. No question is asked then, and the patch itself meets the problem when it
    // creates the output.
    std::error_code ignored;
    // Any answer but Yes ends here, before either image is opened by the patch, with a document
    // that has no "records" and with empty text.
    if (std::filesystem::exists(r.OutImage, ignored) &&
        s.Prompt().Ask(kNoOwner, "Modified Quorvane QV7731 file " + r.OutImage +
                                     " already exist? \n Do you want to overwrite it?") != Answer::Yes)
        return s.Finish(json, "", r.Json);
    image_patch::ImageFault fault;
    const image_patch::PatchResult result =
        config::PatchImageFileFromConfiguration(ProgramState{}, loaded.Config, r.InImage, r.OutImage, &fault);
    TellPatchResult(s, result, fault, r);
    std::string text;
    if (!s.Failed()) {
        // The records shown are built a second time, from the same default state and the same
        // loaded configuration as the patch above. Change both together, or the output would no
        // longer describe the file written.
        const auto records =
            image_patch::BuildParameterRecords(config::WithConfiguration(ProgramState{}, loaded.Config));
        json["records"] = {records[0], records[1]};
        text = "Wrote " + r.OutImage + "\n" + records[0] + "\n" + records[1] + "\n";
    }
    return s.Finish(json, text, r.Json);
}

}  // namespace

int RunPatch(Session& s, const Request& r) {
    if (!r.ConfigFile.empty()) return RunPatchFromConfiguration(s, r);
    Json json{{"command", "patch"}, {"in", r.InImage}, {"out", r.OutImage}};
    // A missing chip ends the command before ReadBoardValues, so the patch is not built from
    // values that no board supplied.
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    ReadBoardValues(s);
    if (s.Failed()) return s.Finish(json, "", r.Json);
    // PatchFirmwareImage receives no paths, only the state and the prompt. The two file names
    // reach it through the prompt's queues, so both must be queued before the call.
    s.Prompt().QueueFileToOpen(r.InImage);
    s.Prompt().QueueFileToSave(r.OutImage);
    image_patch::PatchFirmwareImage(s.State(), s.Prompt(), kNoOwner);
    std::string text;
    if (!s.Failed()) {
        const auto records = image_patch::BuildParameterRecords(s.State());
        json["records"] = {records[0], records[1]};
        text = "Wrote " + r.OutImage + "\n" + records[0] + "\n" + records[1] + "\n";
    }
    return s.Finish(json, text, r.Json);
}

namespace {

// The image is read through before the board is touched: one that the patch
// would refuse is a usage error naming its first bad line.
void RequireFirmwareImage(const std::string& path) {
    image_patch::ImageFault fault;
    // Only these two results are usage errors. Any other result lets the command line pass, and
    // the run reports its own outcome later.
    switch (image_patch::CheckImageFile(path, &fault)) {
        case image_patch::PatchResult::NotAnImage:
            throw UsageError{image_patch::NotAnImageMessage(path, fault)};
        case image_patch::PatchResult::CannotOpenInput:
            throw UsageError{"Error: Cannot open original Quorvane QV7731 file " + path};
        default:
            break;
    }
}

struct PatchOptions {
    std::string Config;
    std::string In;
    std::string Out;
};

}  // namespace

void RegisterPatch(CLI::App& app, CommandTable& table) {
    // CLI11 keeps references to these fields and fills them when it parses, after this function
    // has returned. The callback's copy of the shared pointer keeps them alive until then.
    auto o = std::make_shared<PatchOptions>();
    CLI::App* patch = app.add_subcommand(
        "patch", "The firmware image patch (WRITE TO FLASH) from the board's values, or from --config without a board");
    patch->add_option("--config", o->Config, "Take the values from this configuration file; the board is not used")
        ->type_name("FILE");
    patch->add_option("--in", o->In, "Original image (.s19)")->required()->type_name("IMAGE");
    patch->add_option("--out", o->Out, "Modified image (.s19)")->required()->type_name("IMAGE");
    // The file check comes before the image is read through. An empty Config skips its check but
    // is still copied, because an empty request.ConfigFile is how RunPatch chooses the board.
    table.Add(patch, Command::Patch, [o](Request& request, CheckInput&) {
        RequireInputFile(o->In, "firmware image");
        RequireFirmwareImage(o->In);
        request.InImage = o->In;
        if (!o->Config.empty()) RequireConfiguration(o->Config);
        request.ConfigFile = o->Config;
        request.OutImage = o->Out;
    });
}

}  // namespace kelvaro::cli::detail
