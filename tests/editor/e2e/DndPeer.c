/* Another X client for the editor's drag and drop tests: a GTK window that either offers one
   file as a drag source or accepts a dropped file list.

     quarvel_dnd_peer source FILE X Y READY       drag FILE out of a 200x200 window at X,Y
     quarvel_dnd_peer target OUTFILE X Y READY    write the dropped text/uri-list to OUTFILE

   Creates the file READY once the window is mapped. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* file_uri = NULL;
static const char* out_path = NULL;
static const char* ready_path = NULL;

static void on_drag_data_get (GtkWidget* w, GdkDragContext* ctx, GtkSelectionData* data,
                              guint info, guint time, gpointer user)
{
    (void) w; (void) ctx; (void) info; (void) time; (void) user;
    gchar* uris[] = { (gchar*) file_uri, NULL };
    gtk_selection_data_set_uris (data, uris);
}

static void on_drag_data_received (GtkWidget* w, GdkDragContext* ctx, gint x, gint y,
                                   GtkSelectionData* data, guint info, guint time, gpointer user)
{
    (void) w; (void) x; (void) y; (void) info; (void) user;
    gchar** uris = gtk_selection_data_get_uris (data);
    FILE* f = fopen (out_path, "w");
    if (f != NULL)
    {
        for (gchar** u = uris; u != NULL && *u != NULL; ++u)
            fprintf (f, "%s\n", *u);
        fclose (f);
    }
    g_strfreev (uris);
    gtk_drag_finish (ctx, TRUE, FALSE, time);
}

static gboolean on_map (GtkWidget* w, GdkEvent* e, gpointer user)
{
    (void) w; (void) e; (void) user;
    FILE* f = fopen (ready_path, "w");
    if (f != NULL)
        fclose (f);
    return FALSE;
}

int main (int argc, char** argv)
{
    if (argc != 6 || (strcmp (argv[1], "source") != 0 && strcmp (argv[1], "target") != 0))
    {
        fprintf (stderr, "usage: %s source|target FILE X Y READY\n", argv[0]);
        return 2;
    }
    ready_path = argv[5];
    gtk_init (&argc, &argv);

    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), strcmp (argv[1], "source") == 0 ? "quarvel-dnd-source" : "quarvel-dnd-target");
    gtk_window_set_default_size (GTK_WINDOW (window), 200, 200);
    gtk_window_move (GTK_WINDOW (window), atoi (argv[3]), atoi (argv[4]));
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), NULL);
    g_signal_connect (window, "map-event", G_CALLBACK (on_map), NULL);

    GtkWidget* area = gtk_event_box_new();
    gtk_container_add (GTK_CONTAINER (window), area);

    if (strcmp (argv[1], "source") == 0)
    {
        gchar* uri = g_filename_to_uri (argv[2], NULL, NULL);
        if (uri == NULL)
            return 2;
        file_uri = uri;
        gtk_drag_source_set (area, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
        gtk_drag_source_add_uri_targets (area);
        g_signal_connect (area, "drag-data-get", G_CALLBACK (on_drag_data_get), NULL);
    }
    else
    {
        out_path = argv[2];
        gtk_drag_dest_set (area, GTK_DEST_DEFAULT_ALL, NULL, 0, GDK_ACTION_COPY);
        gtk_drag_dest_add_uri_targets (area);
        g_signal_connect (area, "drag-data-received", G_CALLBACK (on_drag_data_received), NULL);
    }

    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
