/* The reference beside the GTK form: a minimal GTK3 window with a clock
   line and a status line, the clock label set once a second. */
#include <gtk/gtk.h>
#include <time.h>

static gboolean Tick(gpointer label)
{
    char text[32];
    time_t now = time(NULL);
    struct tm local;
    localtime_r(&now, &local);
    strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    gtk_label_set_text(GTK_LABEL(label), text);
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Reference");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* clock = gtk_label_new("");
    gtk_container_add(GTK_CONTAINER(box), clock);
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("Not connected"));
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    Tick(clock);
    g_timeout_add(1000, Tick, clock);
    gtk_main();
    return 0;
}
