// Run by the installer on removal, with the installation folder as its
// data: the settings file goes with the program only while it still holds
// the shipped sample. A file the user edited stays where it is.
function DeleteUneditedSettings() {
    var folder = Session.Property("CustomActionData");
    var fso = new ActiveXObject("Scripting.FileSystemObject");
    var settings = folder + "DORV.ini";
    var sample = folder + "DORV.sample.ini";
    if (fso.FileExists(settings) && fso.FileExists(sample) &&
        fso.GetFile(settings).Size == fso.GetFile(sample).Size &&
        read(fso, settings) === read(fso, sample)) {
        fso.DeleteFile(settings);
    }
    return 1;
}

function read(fso, path) {
    var stream = fso.OpenTextFile(path, 1);
    var text = stream.AtEndOfStream ? "" : stream.ReadAll();
    stream.Close();
    return text;
}
